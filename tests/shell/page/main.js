// Probe page for the shell tests: exercises the bridge, the policy and the lockdown from inside a
// real web view, then reports what it saw through the `report` command and closes its window.
(async () => {
  const q = window.__QUIRE__;
  const checks = {};
  const outcome = async (promise) => {
    try {
      return {ok: true, value: await promise};
    } catch (e) {
      return {ok: false, type: typeof e, text: String(e), shown: 'Error: ' + e};
    }
  };
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // The shell sent these before the page loaded; listening now, as the page starts, is enough.
  const early = [];
  for (const name of ['early', 'early-latest', 'early-tail']) {
    q.event.listen(name, (p) => early.push(name + ':' + p));
  }

  try {
    checks.bridge = typeof q === 'object' && typeof q.core.invoke === 'function' &&
        typeof q.event.listen === 'function';
    checks.bridge_frozen = Object.isFrozen(q) && Object.isFrozen(q.core);
    checks.inline_ran = window.inlineRan === true;
    checks.hashed_ran = window.hashedRan === true;
    document.getElementById('attr').click();
    checks.attr_ran = window.attrRan === true;
    checks.page_stats = window.__QUIRE_PAGE_STATS__ ?? null;
    checks.latency_marks = window.__QUIRE_LATENCY_MARKS__ ?? null;
    checks.inline_style = getComputedStyle(document.getElementById('styled')).color;
    try {
      checks.eval_ran = eval('true');
    } catch (e) {
      checks.eval_ran = false;
    }

    checks.echo = await outcome(q.core.invoke('echo', {text: 'hello \u00e9', n: 42}));
    checks.fail = await outcome(q.core.invoke('fail', {text: 'it broke'}));
    checks.missing = await outcome(q.core.invoke('echo', {n: 1}));
    checks.wrong_type = await outcome(q.core.invoke('echo', {text: 5, n: 1}));
    checks.negative = await outcome(q.core.invoke('echo', {text: 'x', n: -1}));
    checks.fraction = await outcome(q.core.invoke('echo', {text: 'x', n: 1.5}));
    checks.unknown = await outcome(q.core.invoke('nope', {}));
    checks.function_arg = await outcome(q.core.invoke('echo', {text: () => 1, n: 1}));
    const cycle = {};
    cycle.self = cycle;
    checks.cyclic_arg = await outcome(q.core.invoke('echo', cycle));
    checks.undefined_args = await outcome(q.core.invoke('window_ops'));
    checks.builtin_denied = await outcome(q.core.invoke('shell:window.set_position', {x: 1, y: 1}));
    checks.builtin_name = await outcome(q.core.invoke('shell:app.name'));
    checks.builtin_set_title = await outcome(q.core.invoke('shell:window.set_title', {title: 'Retitled'}));
    checks.builtin_title = await outcome(q.core.invoke('shell:window.title'));
    checks.window_ops = await outcome(q.core.invoke('window_ops', {}));

    // Widened by 120 pixels and back: the page sees its width change by that much each time.
    {
      const resized = () => new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), 20000);
        window.addEventListener('resize', () => { clearTimeout(timer); resolve(true); }, {once: true});
      });
      const before = window.innerWidth;
      let seen = resized();
      const wider = await outcome(q.core.invoke('widen', {by: 120}));
      const grew = await seen;
      const widened = window.innerWidth;
      seen = resized();
      const narrower = await outcome(q.core.invoke('widen', {by: -120}));
      const shrank = await seen;
      checks.widen = {wider, narrower, grew, shrank, by: widened - before, back: window.innerWidth - before};
    }

    const ping = new Promise((resolve) => q.event.listen('ping', resolve));
    const seen = [];
    let done;
    const finished = new Promise((resolve) => { done = resolve; });
    const unlisten = await q.event.listen('seq', (p) => {
      seen.push(p.i);
      if (p.last) done();
    });
    checks.emit = await outcome(q.core.invoke('emit_events', {count: 200}));
    checks.ping = await ping;
    await finished;
    unlisten();
    checks.sequence_in_order = seen.length === 200 && seen.every((v, i) => v === i);
    checks.early = early;

    // Events handed over in one batch run their listeners in one go: a microtask queued by the
    // first of them runs only after the last, so each new run of listeners is a new batch.
    {
      const got = [];
      let batches = 0;
      let inBatch = false;
      let spreadDone;
      const spreadFinished = new Promise((resolve) => { spreadDone = resolve; });
      const stop = await q.event.listen('spread', (p) => {
        if (!inBatch) {
          inBatch = true;
          ++batches;
          queueMicrotask(() => { inBatch = false; });
        }
        got.push(p.i);
        if (p.last) spreadDone();
      });
      const tookMs = await q.core.invoke('emit_spread', {count: 60, gap_ms: 5});
      await spreadFinished;
      stop();
      checks.spread = {
        took_ms: tookMs,
        batches,
        in_order: got.length === 60 && got.every((v, i) => v === i),
      };
    }

    // Events allowed to wait ride with the next event that may not, in one batch and in order;
    // alone, they still arrive once their delay is over.
    {
      let batch = 0;
      let open = false;
      const batchOf = () => {
        if (!open) {
          open = true;
          ++batch;
          queueMicrotask(() => { open = false; });
        }
        return batch;
      };
      const got = [];
      let carrierDone;
      const carrierArrived = new Promise((resolve) => { carrierDone = resolve; });
      const stopCarried = await q.event.listen('carried', (p) => got.push(['carried', p.i, batchOf()]));
      const stopCarrier = await q.event.listen('carrier', () => {
        got.push(['carrier', 0, batchOf()]);
        carrierDone();
      });
      let waitedDone;
      const waitedArrived = new Promise((resolve) => { waitedDone = resolve; });
      const stopWaited = await q.event.listen('waited', () => waitedDone(true));
      await q.core.invoke('emit_carried', {});
      await carrierArrived;
      await q.core.invoke('emit_waited', {});
      const waited = await Promise.race([waitedArrived, new Promise((r) => setTimeout(() => r(false), 10000))]);
      stopCarried();
      stopCarrier();
      stopWaited();
      checks.carried = {got, waited};
    }

    // Rounds of events, each waited for before the next is asked for.
    let roundDone = () => {};
    await q.event.listen('bulk', (p) => { if (p.last) roundDone(); });
    const bulk = async (rounds) => {
      for (let r = 0; r < rounds; ++r) {
        const arrived = new Promise((resolve) => { roundDone = resolve; });
        await q.core.invoke('emit_bulk', {count: 1000, size: 1024});
        await arrived;
      }
    };
    await bulk(5);
    const before = await q.core.invoke('rss_kib', {});
    await bulk(100);
    checks.bulk_growth_kib = (await q.core.invoke('rss_kib', {})) - before;

    const get = async (path) => {
      const response = await fetch(path);
      const text = await response.text();
      return {
        status: response.status,
        type: response.headers.get('content-type'),
        csp: response.headers.get('content-security-policy'),
        length: text.length,
        title: (text.match(/<title>([^<]*)<\/title>/) || [null, null])[1],
      };
    };
    checks.fetch = {};
    for (const path of ['/', '/index.html', '/index', '/nope/deep', '/main.js', '/styles.css']) {
      checks.fetch[path] = await outcome(get(path));
    }

    checks.window_open = window.open('quire://app/index.html') === null;
    checks.window_open_other = window.open('https://example.invalid/') === null;

    // A navigation away is refused by the shell: the page stays and goes on to report. Wait for
    // the shell to have seen the refusal before reporting.
    location.href = 'http://127.0.0.1:8/elsewhere';
    for (;;) {
      const refusals = await q.core.invoke('refusals', {});
      if (refusals >= 1) break;
      await wait(20);
    }
    checks.still_here = location.protocol;
  } catch (e) {
    checks.exception = String(e);
  }
  await q.core.invoke('report', {checks});
  await q.core.invoke('shell:window.close');
})();
