// The toolbar: the symbol field and the connect button, the depth slider and keys, the
// statistics and always-on-top switches, and the keys of the whole page.
Quire.toolbar = (() => {
  'use strict';

  const DEPTH_MIN = 1;

  const { errorText } = Quire.format;
  const { $ } = Quire.dom;
  const { invoke, send } = Quire.bridge;
  const status = Quire.status;

  const symbolInput = $('symbol-input');
  const connectBtn = $('connect-btn');
  const depthSlider = $('depth-slider');
  const depthValue = $('depth-value');
  const statsCheckbox = $('stats-checkbox');
  const aotCheckbox = $('aot-checkbox');

  function sliderValue() {
    return parseInt(depthSlider.value, 10);
  }

  function sliderMax() {
    const max = parseInt(depthSlider.max, 10);
    return Number.isNaN(max) ? 50 : max;
  }

  async function connectAction() {
    const symbol = symbolInput.value.trim().toUpperCase();
    if (symbol === '') return;
    symbolInput.value = symbol;

    status.showText('Connecting\u2026');
    connectBtn.disabled = true;
    Quire.tape.clear();
    Quire.stats.reset();

    try {
      await invoke('connect', { symbol: symbol, depth: sliderValue() });
    } catch (err) {
      status.showText('Error: ' + errorText(err));
      connectBtn.disabled = false;
    }
  }

  async function disconnectAction() {
    connectBtn.disabled = true;
    try {
      await invoke('disconnect', {});
    } catch (err) {
      status.showText('Error: ' + errorText(err));
    }
    connectBtn.disabled = false;
  }

  function stepDepth(delta) {
    const current = sliderValue();
    const next = Math.min(sliderMax(), Math.max(DEPTH_MIN, current + delta));
    if (next === current) return;
    depthSlider.value = String(next);
    depthValue.textContent = String(next);
    send('set_depth', { depth: next });
  }

  symbolInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) connectAction();
  });

  connectBtn.addEventListener('click', () => {
    if (status.connected() || status.reconnecting()) disconnectAction();
    else connectAction();
  });

  depthSlider.addEventListener('input', () => {
    const depth = sliderValue();
    depthValue.textContent = String(depth);
    send('set_depth', { depth: depth });
  });

  statsCheckbox.addEventListener('change', () => {
    const visible = statsCheckbox.checked;
    Quire.stats.show(visible);
    send('set_stats_visible', { visible: visible });
  });

  // A desktop that cannot keep the window above says so: the box goes back and the status says
  // what to do instead.
  async function applyAlwaysOnTop() {
    try {
      await invoke('set_always_on_top', { enabled: aotCheckbox.checked });
    } catch (err) {
      aotCheckbox.checked = false;
      status.showText('Error: ' + errorText(err));
    }
  }
  aotCheckbox.addEventListener('change', applyAlwaysOnTop);

  document.addEventListener('keydown', (e) => {
    if (document.activeElement === symbolInput) return;
    if (e.ctrlKey && e.key === 'w') {
      e.preventDefault();
      send('close_window', {});
      return;
    }
    if (Quire.history.view.key(e)) return;
    if (e.key === '+' || e.key === '=') stepDepth(1);
    else if (e.key === '-') stepDepth(-1);
  });

  // The settings the back end holds, as the page starts.
  function showState(state) {
    if (state.symbol) symbolInput.value = state.symbol;
    depthSlider.value = String(state.depth);
    depthValue.textContent = String(state.depth);
    if (state.connected) status.assumeConnected(state.symbol);
    if (state.company_info) status.showCompany(state.company_info);
    statsCheckbox.checked = !!state.stats_visible;
    Quire.stats.show(!!state.stats_visible);
    aotCheckbox.checked = !!state.always_on_top;
  }

  // Not connected, the user's first move is typing a symbol.
  function focusSymbol() {
    if (!status.connected()) symbolInput.focus();
  }

  // For the page actions: ticks the box as a user would and says what came of it.
  async function keepAbove() {
    aotCheckbox.checked = true;
    await applyAlwaysOnTop();
    return { checked: aotCheckbox.checked, status: $('status-text').textContent };
  }

  return { showState, focusSymbol, keepAbove };
})();
