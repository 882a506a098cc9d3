// The history view's texts: the span and grouping controls, the legend, and the readout of the
// cell or the profile's row under the pointer (text beside the canvases, so hovering never
// repaints them).
Quire.history.readout = (() => {
  'use strict';

  const H = Quire.history;
  const s = H.state;
  const { isNum } = Quire.format;
  const { showText, setClass } = Quire.dom;

  function showControls() {
    if (!s.el) return;
    for (const b of s.el.spanButtons) setClass(b, Number(b.dataset.span) === s.span ? 'history-span active' : 'history-span');
    showText(s.el.groupText, 'group ' + s.group + '\u00a2');
  }

  function showLegend() {
    // the size the colours on screen were drawn with
    showText(s.el.scaleText, s.drawnScale > 0 ? String(Math.round(s.drawnScale)) : '--');
    const how = !s.bigPrintAuto ? '(--big-print)' : isNum(s.bigPrintFactor) ? '(' + s.bigPrintFactor + ' x median)' : '(auto)';
    showText(s.el.bigText, isNum(s.bigPrint) ? 'big prints: >= ' + s.bigPrint + ' ' + how : 'big prints: --');
  }

  // A row's price, and the cents it holds when grouped.
  function priceText(row) {
    const price = H.priceOfRow(row).toFixed(2);
    return s.group > 1 ? price + ' (' + s.group + '\u00a2)' : price;
  }

  function volumeText({ bought, sold, between }) {
    return 'bought ' + bought + '  sold ' + sold + (between > 0 ? '  between ' + between : '');
  }

  // The cell under the pointer: its column's time, its price, the size resting there and the
  // volume traded there in that column.
  function show(e) {
    const el = s.el;
    const box = el.heat.getBoundingClientRect();
    const x = e.clientX - box.left;
    const y = e.clientY - box.top;
    const i = s.slots.length - 1 - Math.floor((el.heat.width - x) / H.COL_PX);
    if (i < 0 || i >= s.slots.length || y < 0 || y >= el.heat.height) {
      showText(el.readout, '\u00a0');
      return;
    }
    const slot = s.slots[i];
    const col = H.columns.cellsOf(slot.col);
    const row = H.scale.yRow(y);
    let text = H.time.columnText(slot.k * s.columnMs, s.columnMs) + '  ' + priceText(row);
    if (col.live === false) text += '  not live';
    else if (row < col.lo || row > col.hi) text += '  rest unknown';
    else text += '  rest ' + (col.cells.get(row) || 0);
    const volume = { bought: 0, sold: 0, between: 0 };
    if (!slot.repeat) {
      for (const mark of col.marks) {
        if (mark.row !== row) continue;
        volume[mark.side > 0 ? 'bought' : mark.side < 0 ? 'sold' : 'between'] += mark.size;
      }
    }
    showText(el.readout, text + '  ' + volumeText(volume));
  }

  // The profile's row under the pointer: the volume traded there over the columns in view.
  function showProfile(e) {
    const el = s.el;
    const y = e.clientY - el.profile.getBoundingClientRect().top;
    if (y < 0 || y >= el.profile.height) {
      showText(el.readout, '\u00a0');
      return;
    }
    const row = H.scale.yRow(y);
    const r = H.profile.at(row);
    showText(el.readout, priceText(row) + '  in view  ' + volumeText(r) + (r.control ? '  point of control' : ''));
  }

  function clear() {
    showText(s.el.readout, '\u00a0');
  }

  return { showControls, showLegend, show, showProfile, clear };
})();
