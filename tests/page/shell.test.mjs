// The page shell in the real program's page: first run, dialogs, messages, links, calls.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { acceptedProgramForBlock, artifactsDir, browserForFile, makeProfile, openPage, ORIGIN, record, startProgram } from "./program.mjs";

const GENERAL = "משהו לא הצליח. נסו שוב.";
const NO_ANSWER = "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.";

const shared = browserForFile();
const closePages = shared.closePages;

async function fresh(options) {
  const p = await openPage(shared.browser, options);
  shared.contexts.push(p.context);
  // The hub page reads its list under the busy cover, which keeps keys from the dialogs
  // below it: the tests start once it is gone.
  await p.page.waitForFunction(() => document.getElementById("busy").hidden);
  return p.page;
}

const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden, id);
const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
// A click right on an overlay's dimmed backdrop, away from its box.
const clickBackdrop = (page) => page.mouse.click(12, 300);

// A page dialog as pages make them, placed before the shell's own dialogs.
async function addPageDialog(page) {
  await page.evaluate(() => {
    document.getElementById("about").insertAdjacentHTML(
      "beforebegin",
      '<div class="overlay" id="pageDlg" hidden><div class="dlg" role="dialog">' +
        '<button class="x" type="button" data-close="pageDlg" aria-label="סגירה"><span id="pageX">×</span></button>' +
        '<h2>דיאלוג של הדף</h2><div class="foot"><button class="btn" id="pageBtn" type="button">פעולה</button></div>' +
        '<input id="pageField"></div></div>'
    );
  });
}

describe("first run", () => {
  let profile;
  before(() => {
    profile = makeProfile();
  });
  after(async () => {
    await closePages();
    profile.remove();
  });

  test("the terms box stays until the terms are accepted, and the acceptance is kept", async () => {
    const program = await startProgram(profile);
    try {
      const page = await fresh();
      await page.locator("#firstRun").waitFor();
      assert.equal(await shown(page, "about"), true);
      assert.equal(await page.locator("#aboutX").isVisible(), false, "no close button on a first run");
      await page.screenshot({ path: path.join(artifactsDir(), "about-first-run.png") });

      await page.keyboard.press("Escape");
      await clickBackdrop(page);
      assert.equal(await shown(page, "about"), true, "Escape and the backdrop do not leave it");

      // Escape still serves what lies above it, and the message strip when nothing can close.
      await page.evaluate(() => Base.ask("שאלה", "טקסט", "", () => {}));
      await page.keyboard.press("Escape");
      assert.deepEqual([await shown(page, "askDlg"), await shown(page, "about")], [false, true]);
      await page.evaluate(() => Base.toast("הודעה"));
      await page.keyboard.press("Escape");
      assert.deepEqual([await shown(page, "toast"), await shown(page, "about")], [false, true]);

      const start = page.locator("#startBtn");
      assert.equal(await start.isDisabled(), true);
      await page.locator("#agree").check();
      assert.equal(await start.isDisabled(), false);
      await page.locator("#agree").uncheck();
      assert.equal(await start.isDisabled(), true);
      await page.locator("#agree").check();

      const accepted = page.waitForResponse(`${ORIGIN}/api/accept`);
      await start.click();
      assert.equal((await accepted).status(), 200);
      assert.equal(await shown(page, "about"), false);
      const state = await page.evaluate(() => Base.api("/api/state"));
      assert.equal(state.prefs.accepted, true);
    } finally {
      await program.stop();
    }
  });

  test("a later start shows no terms box", async () => {
    const program = await startProgram(profile);
    try {
      const page = await fresh();
      // A second call settles after the page's own state answer has been handled.
      const state = await page.evaluate(() => Base.api("/api/state"));
      assert.equal(state.prefs.accepted, true);
      assert.equal(await shown(page, "about"), false);
    } finally {
      await program.stop();
    }
  });
});

describe("with the terms accepted", () => {
  acceptedProgramForBlock(closePages);

  describe("dialogs", () => {
    test("Escape closes only the topmost dialog, and the focus comes back", async () => {
      const page = await fresh();
      await addPageDialog(page);
      await page.evaluate(() => Base.open("pageDlg"));
      await page.waitForFunction(() => document.activeElement.id === "pageField");
      await page.evaluate(() => Base.ask("להסיר?", "טקסט", "הסרה", () => {}));
      await page.waitForFunction(() => document.activeElement.id === "askYes");

      await page.keyboard.press("Escape");
      assert.deepEqual([await shown(page, "askDlg"), await shown(page, "pageDlg")], [false, true]);
      assert.equal(await focused(page), "pageField", "focus goes back to where it was");
      await page.keyboard.press("Escape");
      assert.equal(await shown(page, "pageDlg"), false);
    });

    test("the backdrop and data-close buttons close dialogs, but not the about box", async () => {
      const page = await fresh();
      await addPageDialog(page);
      const cases = [
        { open: () => Base.open("pageDlg"), id: "pageDlg", close: (p) => clickBackdrop(p), closes: true },
        { open: () => Base.open("pageDlg"), id: "pageDlg", close: (p) => p.click("#pageX"), closes: true },
        { open: () => Base.ask("ש", "ט", "", null), id: "askDlg", close: (p) => clickBackdrop(p), closes: true },
        { open: () => Base.ask("ש", "ט", "", null), id: "askDlg", close: (p) => p.click("#askDlg [data-close].btn"), closes: true },
        { open: () => Base.showAbout(false), id: "about", close: (p) => clickBackdrop(p), closes: false },
        { open: () => Base.showAbout(false), id: "about", close: (p) => p.keyboard.press("Escape"), closes: true },
        { open: () => Base.showAbout(false), id: "about", close: (p) => p.click("#aboutX"), closes: true },
      ];
      for (const c of cases) {
        await page.evaluate(c.open);
        assert.equal(await shown(page, c.id), true);
        await c.close(page);
        assert.equal(await shown(page, c.id), !c.closes, `${c.id}: ${c.close}`);
        await page.evaluate((id) => Base.close(id), c.id);
      }
    });

    test("the about box in its ordinary form has a close button and no terms", async () => {
      const page = await fresh();
      await page.click("#aboutBtn");
      await page.locator("#about").waitFor();
      assert.equal(await page.locator("#aboutX").isVisible(), true);
      assert.equal(await page.locator("#firstRun").isVisible(), false);
      await page.waitForFunction(() => document.activeElement.id === "updBtn");
      await page.click("#aboutX");
      assert.equal(await focused(page), "aboutBtn");
    });

    test("the question runs its action only on yes, after closing", async () => {
      const page = await fresh();
      await page.evaluate(() => {
        window.ran = [];
        window.askAndRecord = (yes) =>
          Base.ask("להסיר את התוכנה?", "טקסט", yes, () => window.ran.push(document.getElementById("askDlg").hidden));
      });
      const cases = [
        { yes: "", label: "כן", answer: "#askYes", ran: [true] },
        { yes: "🗑 הסרה", label: "🗑 הסרה", answer: "#askYes", ran: [true] },
        { yes: "", label: "כן", answer: "#askDlg .foot [data-close]", ran: [] },
        { yes: "", label: "כן", answer: "#askDlg .x", ran: [] },
      ];
      for (const c of cases) {
        await page.evaluate((yes) => {
          window.ran = [];
          window.askAndRecord(yes);
        }, c.yes);
        assert.equal(await page.textContent("#askTitle"), "להסיר את התוכנה?");
        assert.equal(await page.textContent("#askYes"), c.label);
        await page.click(c.answer);
        assert.equal(await shown(page, "askDlg"), false);
        assert.deepEqual(await page.evaluate(() => window.ran), c.ran, `${c.answer} with "${c.yes}"`);
      }
    });

    test("the busy cover shows its text and resets it when hidden", async () => {
      const page = await fresh();
      await page.evaluate(() => Base.busy("קוראים את הרשימה..."));
      assert.equal(await page.locator("#busy").isVisible(), true);
      assert.equal(await page.textContent("#busyText"), "קוראים את הרשימה...");
      await page.evaluate(() => Base.busy(""));
      assert.equal(await page.locator("#busy").isVisible(), false);
      assert.equal(await page.textContent("#busyText"), "רגע...");
    });
  });

  describe("message strip", () => {
    // Each step: a message (with button labels) at a moment, and the strip's state after it.
    const cases = [
      { name: "without buttons it lasts 5 s", at: [[0, []]], shownUntil: 5000 },
      { name: "with buttons it lasts 12 s", at: [[0, ["פתיחה"]]], shownUntil: 12000 },
      { name: "a new message restarts the timer", at: [[0, ["פתיחה"]], [3000, []]], shownUntil: 8000 },
      { name: "an old short timer cannot hide a new message", at: [[0, []], [4000, ["פתיחה"]]], shownUntil: 16000 },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const page = await fresh({ clock: true });
        let now = 0;
        for (const [at, labels] of c.at) {
          await page.clock.runFor(at - now);
          now = at;
          await page.evaluate((l) => Base.toast("הודעה " + l.length, l.map((label) => ({ label, action() {} }))), labels);
        }
        await page.clock.runFor(c.shownUntil - 1 - now);
        assert.equal(await shown(page, "toast"), true, "shown 1 ms before its end");
        await page.clock.runFor(1);
        assert.equal(await shown(page, "toast"), false, "hidden at its end");
      });
    }

    test("a button hides the strip and then runs its action; bad colours it", async () => {
      const page = await fresh({ clock: true });
      await page.evaluate(() => {
        window.ran = [];
        Base.toast("התוכנה הותקנה", [{ label: "▶ פתיחה עכשיו", action: () => window.ran.push(document.getElementById("toast").hidden) }], true);
      });
      assert.equal(await page.getAttribute("#toast", "class"), "toast bad");
      assert.equal(await page.textContent("#toastText"), "התוכנה הותקנה");
      await page.click("#toastBtns button");
      assert.deepEqual(await page.evaluate(() => window.ran), [true]);
      await page.evaluate(() => Base.toast("רגיל"));
      assert.equal(await page.getAttribute("#toast", "class"), "toast");
      assert.equal(await page.locator("#toastBtns button").count(), 0);
      await page.click("#toastX");
      assert.equal(await shown(page, "toast"), false);
    });

    test("Escape closes an open dialog first and the strip only after", async () => {
      const page = await fresh({ clock: true });
      await page.evaluate(() => {
        Base.toast("הודעה");
        Base.ask("ש", "ט", "", null);
      });
      await page.keyboard.press("Escape");
      assert.deepEqual([await shown(page, "askDlg"), await shown(page, "toast")], [false, true]);
      await page.keyboard.press("Escape");
      assert.equal(await shown(page, "toast"), false);
    });
  });

  describe("keep-alive", () => {
    // The times at which /alive calls went out, from the page or its workers.
    function aliveTimes(page) {
      const times = [];
      page.on("request", (r) => {
        if (new URL(r.url()).pathname === "/alive") times.push(Date.now());
      });
      times.reach = async (n) => {
        for (let i = 0; i < 400 && times.length < n; i++) await new Promise((r) => setTimeout(r, 50));
        return [...times];
      };
      return times;
    }

    test("a worker calls /alive every 5 s, whatever the page's own timers do", async () => {
      // The page's clock is paused, so its own timers never fire: the calls that still
      // come, 5 s apart in real time, come from the worker, which the browser does not
      // hold back when the window is minimised.
      const page = await fresh({ clock: true });
      const times = aliveTimes(page);
      const seen = await times.reach(3);
      assert.equal(seen.length, 3, "three calls within 20 s");
      for (let i = 1; i < seen.length; i++) {
        const gap = seen[i] - seen[i - 1];
        assert.ok(gap > 4500 && gap < 5500, `gap ${gap} ms`);
      }
      assert.equal(await page.evaluate(() => Base.api("/api/ping").then((a) => a.ok)), true);
    });

    test("without workers the page's own timer calls /alive every 5 s", async () => {
      const context = await shared.browser.newContext({ viewport: { width: 1100, height: 760 }, locale: "he-IL" });
      shared.contexts.push(context);
      const page = await context.newPage();
      await page.addInitScript(() => {
        window.Worker = undefined;
      });
      await page.clock.install({ time: new Date("2025-03-02T09:00:00").getTime() });
      const times = aliveTimes(page);
      await page.goto(`${ORIGIN}/`);
      await page.waitForFunction(() => typeof Base === "object");
      await page.clock.pauseAt(new Date("2025-03-02T09:01:00").getTime());
      // Counted after a round trip, so that a call already sent has been seen.
      const count = async () => {
        await page.evaluate(() => Base.api("/api/ping"));
        return times.length;
      };
      // Any 30 s stretch holds exactly six 5 s beats, whatever the phase.
      const before = await count();
      await page.clock.runFor(30000);
      assert.equal((await count()) - before, 6);
    });
  });

  describe("links", () => {
    test("an https link click goes to the program and the page stays", async () => {
      const page = await fresh();
      const sent = await record(page, "/api/link");
      const popups = [];
      page.context().on("page", (p) => popups.push(p));
      await page.evaluate(() => {
        document.querySelector("main").insertAdjacentHTML(
          "beforeend",
          '<a id="ext" href="https://example.org/path?q=1"><span id="extIn">קישור</span></a> <a id="local" href="#here">עוגן</a>'
        );
      });
      const sigHref = await page.getAttribute(".sig a", "href");
      assert.match(sigHref, /^https:\/\/.+\/$/);

      await page.click("#extIn");
      await page.hover(".sig a");
      await page.click(".sig a");
      await page.click("#aboutBtn");
      await page.click("#siteBtn");
      await page.keyboard.press("Escape");
      await page.click("#local");
      await page.waitForFunction(() => location.hash === "#here");
      await page.evaluate(() => Base.api("/api/ping")); // lets a wrongly sent request arrive

      assert.deepEqual(await sent.reach(3), [{ url: "https://example.org/path?q=1" }, { url: sigHref }, { url: sigHref }]);
      assert.equal(page.url(), `${ORIGIN}/#here`);
      assert.equal(popups.length, 0);
    });
  });

  describe("calls to the program", () => {
    test("requests carry the token; failures reject with a message to show", async () => {
      const page = await fresh();
      const seen = [];
      await page.route(`${ORIGIN}/api/test-*`, async (route) => {
        const r = route.request();
        seen.push({ method: r.method(), token: r.headers()["x-token"], type: r.headers()["content-type"], body: r.postData() });
        const answers = {
          "/api/test-ok": { status: 200, body: '{"n":1}' },
          "/api/test-text": { status: 200, body: "hello" },
          "/api/test-error": { status: 400, body: '{"error":"המידע שנשלח לא תקין"}' },
          "/api/test-plain": { status: 500, body: "oops" },
        };
        const a = answers[new URL(r.url()).pathname];
        await route.fulfill({ status: a.status, body: a.body, contentType: "application/json" });
      });
      const outcome = (p, body) =>
        page.evaluate(([p, body]) => Base.api(p, body).then((v) => ({ value: v }), (e) => ({ error: e.message })), [p, body]);

      const cases = [
        { path: "/api/test-ok", body: undefined, want: { value: { n: 1 } }, method: "GET" },
        { path: "/api/test-ok", body: { id: "a", on: true }, want: { value: { n: 1 } }, method: "POST" },
        { path: "/api/test-text", body: undefined, want: { value: {} }, method: "GET" },
        { path: "/api/test-error", body: {}, want: { error: "המידע שנשלח לא תקין" }, method: "POST" },
        { path: "/api/test-plain", body: undefined, want: { error: GENERAL }, method: "GET" },
      ];
      const token = await page.evaluate(() => TOKEN);
      for (const c of cases) {
        seen.length = 0;
        assert.deepEqual(await outcome(c.path, c.body), c.want, c.path);
        assert.deepEqual(seen, [
          { method: c.method, token, type: "application/json", body: c.body === undefined ? null : JSON.stringify(c.body) },
        ]);
      }

      // The program's own refusal of a wrong token is plain text.
      assert.deepEqual(await outcome("/api/ping"), { value: { ok: true } });
      await page.evaluate(() => (TOKEN = "0123"));
      assert.deepEqual(await outcome("/api/ping"), { error: GENERAL });
    });
  });
});

describe("when the program has ended", () => {
  let profile;
  before(() => {
    profile = makeProfile();
  });
  after(async () => {
    await closePages();
    profile.remove();
  });

  test("calls reject with the not-answering message", async () => {
    const program = await startProgram(profile);
    const page = await fresh();
    await program.stop();
    const error = await page.evaluate(() => Base.api("/api/ping").then(() => "", (e) => e.message));
    assert.equal(error, NO_ANSWER);
  });
});
