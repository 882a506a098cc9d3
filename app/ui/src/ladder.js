// The price ladder, the top-of-book line and the footer, redrawn from each "depth-update".
Quire.ladder = (() => {
  'use strict';

  const { isNum, fixed, plain } = Quire.format;
  const { $, showText, setText, setClass, templateRow, enter } = Quire.dom;

  const bookBody = $('book-body');
  const tobBid = $('tob-bid');
  const tobAsk = $('tob-ask');
  const tobSpread = $('tob-spread');
  const spreadDisplay = $('spread-display');
  const updateCount = $('update-count');

  // One ladder row with its seven cells; every row is a deep copy of it.
  const ladderTemplate = templateRow(['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size']);
  ladderTemplate.cells[3].firstChild.data = '\u2502';

  // The rows of the ladder body, in order, each with its cells: a frame patches them in place
  // (only what changed is written, rows come and go only at the end), so the engine lays out
  // and repaints what changed instead of a whole new ladder. All of it happens in one call,
  // so the ladder is never seen half drawn.
  const ladder = [];

  function drawLadder(bids, asks) {
    bids = bids || [];
    asks = asks || [];
    const levels = Math.max(bids.length, asks.length);
    let added = null;
    let r = 0;
    for (let i = 0; i < levels; i++) {
      const bid = bids[i];
      const ask = asks[i];
      const bidPairs = (bid && bid.exchanges) || [];
      const askPairs = (ask && ask.exchanges) || [];
      const rows = Math.max(bidPairs.length, askPairs.length, 1);
      const rowClass = i % 2 === 0 ? 'level-even' : 'level-odd';
      for (let s = 0; s < rows; s++, r++) {
        if (r === ladder.length) {
          const tr = ladderTemplate.cloneNode(true);
          ladder.push({ tr: tr, cells: tr.cells });
          (added ??= document.createDocumentFragment()).appendChild(tr);
        }
        const row = ladder[r];
        const cells = row.cells;
        setClass(row.tr, rowClass);
        const bp = bidPairs[s];
        const ap = askPairs[s];
        setText(cells[0], bp ? plain(bp[1]) : '');
        setText(cells[1], bp ? bp[0] || 'L1' : '');
        setText(cells[2], s === 0 && bid ? fixed(bid.price, 4) : '');
        setText(cells[4], s === 0 && ask ? fixed(ask.price, 4) : '');
        setText(cells[5], ap ? ap[0] || 'L1' : '');
        setText(cells[6], ap ? plain(ap[1]) : '');
      }
    }
    if (added) bookBody.appendChild(added);
    while (ladder.length > r) ladder.pop().tr.remove();
  }

  function onDepthUpdate(p) {
    enter('ladder');
    drawLadder(p.bids, p.asks);
    if (Quire.marks) Quire.marks.depth(p);
    if (Quire.pageActions.waiting() && ((p.bids && p.bids.length) || (p.asks && p.asks.length))) Quire.pageActions.run();

    showText(tobBid, fixed(p.best_bid, 4));
    showText(tobAsk, fixed(p.best_ask, 4));
    showText(tobSpread, fixed(p.spread, 4));

    enter('footer');
    showText(updateCount, 'Updates: ' + plain(p.update_count));
    showText(spreadDisplay, isNum(p.spread) ? 'Spread: $' + p.spread.toFixed(4) : 'Spread: --');

    Quire.stats.draw(p);
  }

  return { onDepthUpdate, rows: () => ladder.length };
})();
