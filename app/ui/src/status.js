// The status area and the company line, and the view's belief of whether it is connected,
// from "connection-status", "feed-status" and "company-info".
Quire.status = (() => {
  'use strict';

  const { plain } = Quire.format;
  const { $ } = Quire.dom;

  const connectBtn = $('connect-btn');
  const statusDot = $('status-dot');
  const statusText = $('status-text');
  const companyInfo = $('company-info');
  const bookSide = $('book-side');
  const footer = $('footer');
  const tasPanel = $('tas-panel');

  let connected = false;
  // Between connections, waiting to connect again by itself: Disconnect stops that.
  let reconnecting = false;

  function show(isConnected, symbol) {
    statusDot.className = isConnected ? 'connected' : 'disconnected';
    statusText.textContent = isConnected ? symbol || 'Connected' : 'Disconnected';
    connectBtn.textContent = isConnected ? 'Disconnect' : 'Connect';
    connectBtn.className = isConnected ? 'connected' : '';
  }

  // Dims what is on screen while it does not follow the market, each part by the stream that
  // feeds it: ladder, top of book, statistics and footer by depth, the tape by trades. While
  // live the page is as it always was.
  function showStale(depthStale, tradesStale) {
    bookSide.classList.toggle('stale', depthStale);
    footer.classList.toggle('stale', depthStale);
    tasPanel.classList.toggle('stale', tradesStale);
  }

  function showCompany(info) {
    let text = plain(info.long_name);
    const industry = plain(info.industry);
    const category = plain(info.category);
    if (industry !== '' || category !== '') text += ' | ' + industry + ' / ' + category;
    companyInfo.textContent = text;
  }

  function showText(text) {
    statusText.textContent = text;
  }

  // The start-up state: connected before the page loaded.
  function assumeConnected(symbol) {
    connected = true;
    show(true, symbol);
  }

  function onConnectionStatus(p) {
    connected = !!p.connected;
    reconnecting = false;
    show(connected, p.symbol);
    showStale(!connected, !connected);
    connectBtn.disabled = false;
  }

  function onFeedStatus(p) {
    if (!p) return;
    if (p.state === 'live') {
      reconnecting = false;
      showStale(false, false);
      if (connected) show(true, p.symbol);
      return;
    }
    // Each stream's own state where the back end gives it, else the connection's.
    const stale = (streamState) => (streamState || p.state) !== 'live';
    showStale(stale(p.depth_state), stale(p.trades_state));
    statusText.textContent = plain(p.text);
    reconnecting = p.state === 'reconnecting';
    if (connected) statusDot.className = 'stale';
    if (reconnecting) {
      connectBtn.textContent = 'Disconnect';
      connectBtn.className = 'connected';
    }
  }

  function onCompanyInfo(p) {
    if (p) showCompany(p);
  }

  return {
    connected: () => connected,
    reconnecting: () => reconnecting,
    showText,
    showCompany,
    assumeConnected,
    onConnectionStatus,
    onFeedStatus,
    onCompanyInfo,
  };
})();
