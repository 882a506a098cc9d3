// The history view's texts: the span and grouping controls, the legend, and the readout of the
// cell under the pointer (text beside the canvases, so hovering never repaints them).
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

  function timeText(t) {
    const d = new Date(t);
    const two = (v) => String(v).padStart(2, '0');
    return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
  }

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
    let text = timeText(slot.k * s.columnMs) + '  ' + H.priceOfRow(row).toFixed(2);
    if (col.live === false) text += '  not live';
    else if (row < col.lo || row > col.hi) text += '  rest unknown';
    else text += '  rest ' + (col.cells.get(row) || 0);
    let traded = 0;
    if (!slot.repeat) for (const mark of col.marks) if (mark.row === row) traded += mark.size;
    text += '  traded ' + traded;
    showText(el.readout, text);
  }

  function clear() {
    showText(s.el.readout, '\u00a0');
  }

  return { showControls, showLegend, show, clear };
})();
