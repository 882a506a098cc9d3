// Number and text formats shared by every part of the page.
Quire.format = (() => {
  'use strict';

  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const fixed = (v, digits) => (isNum(v) ? v.toFixed(digits) : '--');
  const signed = (v, digits) => (v >= 0 ? '+' : '') + v.toFixed(digits);
  const plain = (v) => (v === null || v === undefined ? '' : String(v));

  function errorText(err) {
    if (err && typeof err === 'object' && 'message' in err) return String(err.message);
    return String(err);
  }

  return { isNum, fixed, signed, plain, errorText };
})();
