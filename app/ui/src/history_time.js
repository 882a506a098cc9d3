// The history view's times: dates and times of day in UTC, as the tape writes them, and the
// round steps the time axis is labelled at.
Quire.history.time = (() => {
  'use strict';

  const DAY_MS = 86400000;
  // Every step divides a day, so that a day's first moment is always on a step.
  const STEPS_MS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200].map((v) => v * 1000);
  const LABELS_PER_SPAN = 8; // at most about so many labels across a span

  const two = (v) => String(v).padStart(2, '0');

  function timeText(t, seconds = true) {
    const d = new Date(t);
    const hm = two(d.getUTCHours()) + ':' + two(d.getUTCMinutes());
    return seconds ? hm + ':' + two(d.getUTCSeconds()) : hm;
  }

  function dateText(t) {
    const d = new Date(t);
    return d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate());
  }

  // A column's time: with tenths where columns are not whole seconds.
  function columnText(t, columnMs) {
    const text = dateText(t) + ' ' + timeText(t);
    return columnMs % 1000 === 0 ? text : text + '.' + Math.floor((((t % 1000) + 1000) % 1000) / 100);
  }

  // The smallest round step that puts no more than LABELS_PER_SPAN labels on the span.
  function stepFor(spanSeconds) {
    const want = (spanSeconds * 1000) / LABELS_PER_SPAN;
    return STEPS_MS.find((step) => step >= want) ?? STEPS_MS[STEPS_MS.length - 1];
  }

  const startsDay = (t) => t % DAY_MS === 0;

  return { timeText, dateText, columnText, stepFor, startsDay };
})();
