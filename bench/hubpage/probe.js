// Put into the hub page before its own script runs. It times each drawing of the grid
// without touching the page: drawing lives inside the page's closure, so the start is
// taken where the page is handed the cause of a draw (the capture phase of a click or
// an input event, or the JSON.parse of a list or jobs answer), the end of the script
// part is the grid's mutation record (delivered right after the script that drew; any
// change inside the grid counts, as a redraw touches only the cards that changed), where
// style and layout are forced and timed, and the frame that shows it is timed from its
// requestAnimationFrame callback to a task posted from that callback, which runs only
// once the frame's main-thread work (paint, commit) is done.
(() => {
  const now = () => performance.now();
  const B = (window.__bench = { samples: [], loaf: [], start: null });

  const parse = JSON.parse;
  JSON.parse = function (text) {
    const t0 = now();
    const value = parse.apply(this, arguments);
    if (typeof text === "string") {
      if (text.startsWith('{"list":')) B.start = { kind: "list", t0, parsed: now() };
      else if (text.includes('"state":"down"')) B.start = { kind: "jobs", t0, parsed: now() };
    }
    return value;
  };
  const mark = (kind) => () => {
    const t = now();
    B.start = { kind, t0: t, parsed: t };
  };
  // The page gives the focus back after a redraw; focus() lays the page out at once, so
  // that style and layout is counted as such rather than as script.
  const focus = HTMLElement.prototype.focus;
  HTMLElement.prototype.focus = function () {
    const t = now();
    const r = focus.apply(this, arguments);
    if (B.start) B.start.focus = (B.start.focus || 0) + (now() - t);
    return r;
  };
  addEventListener("click", mark("click"), true);
  addEventListener("input", mark("input"), true);

  // The browser's own long-frame records (frames over 50 ms), to cross-check the figures.
  try {
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) B.loaf.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: "long-animation-frame", buffered: true });
  } catch {
    // an older browser without the record: the cross-check is left out
  }

  // One frame's main-thread work: style and layout, then paint and commit. Its end is a
  // task posted from the frame's animation callback, which runs once that frame's task is
  // done: at the highest priority where the browser has one, as a message would wait
  // behind the image loads and devtools messages that came in meanwhile, none of which
  // is the frame's work.
  const after =
    typeof scheduler !== "undefined" && scheduler.postTask
      ? (f) => scheduler.postTask(f, { priority: "user-blocking" })
      : (f) => {
          const ch = new MessageChannel();
          ch.port1.onmessage = f;
          ch.port2.postMessage(0);
        };
  function timeFrame(done) {
    requestAnimationFrame(() => {
      const frame = now();
      void document.body.offsetHeight;
      const laidOut = now();
      after(() => done(frame, laidOut, now()));
    });
  }

  // A progress bar grows to its new width (a width transition, so each of its frames
  // lays the page out): those frames are timed too, for as long as it runs.
  function growthFrames(s) {
    s.growth = [];
    const step = () =>
      timeFrame((frame, laidOut, painted) => {
        const growing = document.getAnimations().some((a) => a.playState === "running");
        if (!growing || frame - s.frame > 1000) return;
        s.growth.push({ frame, laidOut, painted });
        step();
      });
    step();
  }

  // The yardstick: an idle frame, two requestAnimationFrame rounds with nothing changed
  // (the first lands on the frame under way, the second waits for a whole one), from a
  // moment picked at random to the end of the second frame's work.
  B.idle = () =>
    new Promise((done) => {
      const t0 = now();
      requestAnimationFrame(() => timeFrame((frame, laidOut, painted) => done(painted - t0)));
    });

  document.addEventListener("DOMContentLoaded", () => {
    const grid = document.getElementById("grid");
    new MutationObserver(() => {
      const s = B.start;
      B.start = null;
      if (!s) return;
      s.drawn = now();
      // Laid out here, at once: otherwise a task before the frame may do it unseen (after a
      // key press the browser lays out for the caret before the next frame).
      void document.body.offsetHeight;
      s.drawnLaidOut = now();
      s.cards = grid.querySelectorAll(".card").length;
      timeFrame((frame, laidOut, painted) => {
        Object.assign(s, { frame, laidOut, painted });
        B.samples.push(s);
        if (s.kind === "jobs") growthFrames(s);
      });
    }).observe(grid, { childList: true, subtree: true, attributes: true, characterData: true });
  });
})();
