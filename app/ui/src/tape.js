// The time-and-sales tape: the newest trade first, each coloured by its tick against the last.
Quire.tape = (() => {
  'use strict';

  const TAPE_LIMIT = 200;

  const { isNum, fixed, plain } = Quire.format;
  const { $, setText, setClass, templateRow, enter } = Quire.dom;

  const tasBody = $('tas-body');

  let lastTradePrice = null;

  // A tape row: time, price, size, exchange.
  const tapeTemplate = templateRow(['', '', '', '']);

  function onTradeUpdate(t) {
    enter('tape');
    const price = t.price;
    let tick = 'tas-flat';
    if (lastTradePrice !== null && isNum(price)) {
      if (price > lastTradePrice) tick = 'tas-up';
      else if (price < lastTradePrice) tick = 'tas-down';
    }
    if (isNum(price)) lastTradePrice = price;

    // A full tape hands its oldest row over to the newest trade instead of dropping it.
    const tr = tasBody.rows.length >= TAPE_LIMIT ? tasBody.lastElementChild : tapeTemplate.cloneNode(true);
    const cells = tr.cells;
    setText(cells[0], plain(t.time));
    setText(cells[1], fixed(price, 4));
    setText(cells[2], plain(t.size));
    setText(cells[3], plain(t.exchange));
    setClass(cells[1], tick);
    setClass(cells[2], tick);
    tasBody.insertBefore(tr, tasBody.firstChild);
    while (tasBody.rows.length > TAPE_LIMIT) tasBody.lastElementChild.remove();
    if (Quire.marks) Quire.marks.trade(t);
  }

  // A connect attempt starts the tape afresh: no rows, and the first trade is flat.
  function clear() {
    lastTradePrice = null;
    tasBody.replaceChildren();
  }

  return { onTradeUpdate, clear, rows: () => tasBody.rows.length };
})();
