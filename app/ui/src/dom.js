// Element lookup and the writes that touch the page only where something changed.
Quire.dom = (() => {
  'use strict';

  const $ = (id) => document.getElementById(id);

  // Writes only what differs: an unchanged text or class costs the engine nothing, while a
  // rewrite with the same value still repaints it (and many small repaints make it repaint
  // the whole area around them).
  function showText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  // Every cell of the ladder and the tape holds one text node for its whole life: a changed
  // text is written into it, which costs the engine less than a new node per cell.
  function setText(cell, text) {
    const node = cell.firstChild;
    if (node.data !== text) node.data = text;
  }

  function setClass(el, cls) {
    if (el.className !== cls) el.className = cls;
  }

  function templateRow(classes) {
    const tr = document.createElement('tr');
    for (const cls of classes) {
      const td = document.createElement('td');
      if (cls) td.className = cls;
      td.appendChild(document.createTextNode(''));
      tr.appendChild(td);
    }
    return tr;
  }

  // The ladder, the statistics bar and the tape are each contained, so WebKit lays out and
  // repaints a change inside one of them by itself. Changes waiting in two of them for the same
  // layout make it lay out the whole page instead and repaint the main area whole, and with
  // the footer's count, which changes with every frame, that is everything below the company
  // line. So a write into another part first lays out what the last part changed: each part
  // is laid out alone and only what changed in it is repainted. Writes in a row into one part
  // (a batch of trades) share one layout.
  let writing = null;
  function enter(part) {
    if (writing !== null && writing !== part) void document.body.offsetHeight;
    writing = part;
  }

  function make(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  return { $, showText, setText, setClass, templateRow, enter, make };
})();
