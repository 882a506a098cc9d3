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

  function make(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  return { $, showText, setText, setClass, templateRow, make };
})();
