// The shell with the keyboard only: the terms cannot be skipped, Tab stays inside the
// top layer, and the focus lands on a control a person can see after each dialog.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { openPage, ORIGIN, programForFile, record } from "./program.mjs";

const CURRENT = { latest: "1.0.0", url: "https://velmaro.example/apps/quorvi-app/", newer: false, ads: [] };
const ADS = [
  { id: "a1", title: "שלום", text: "הודעה ראשונה", link: "https://velmaro.example/a", label: "" },
  { id: "a2", title: "", text: "הודעה שנייה", link: "", label: "" },
];

const suite = programForFile();

// The hub's list and the news are answered here, so the page settles at once and
// no site is needed; the terms are unaccepted when `terms` is true.
async function shellPage({ terms = false, news = CURRENT, clock = false } = {}) {
  const { context, page } = await openPage(suite.browser, {
    clock,
    state: { prefs: { accepted: !terms }, version: "1.0.0" },
    routes: {
      [`${ORIGIN}/api/hub/list`]: (route) => route.fulfill({ json: { list: [], installed: {}, fav: {}, live: true, desktop: true } }),
      [`${ORIGIN}/api/news`]: (route) => route.fulfill({ json: news }),
    },
  });
  suite.contexts.push(context);
  const accepted = await record(page, "/api/accept");
  const links = await record(page, "/api/link");
  const seen = await record(page, "/api/adseen");
  await page.waitForFunction(() => document.getElementById("busy").hidden);
  if (terms) await page.waitForFunction(() => document.activeElement.id === "agree");
  return { page, accepted, links, seen };
}

// Where the focus is, and whether anything outside the terms box can be reached. A
// request that a key sent has reached its route by the end of the round trip first made.
const firstRunState = (page) =>
  page.evaluate(async () => {
    await Base.api("/api/ping").catch(() => {});
    const about = document.getElementById("about");
    const f = document.activeElement;
    const reachable = [...document.body.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")].filter(
      (e) => !about.contains(e) && !e.closest("[inert]") && !e.closest("#toast") && e.getClientRects().length > 0
    );
    return {
      about: !about.hidden,
      firstRun: !document.getElementById("firstRun").hidden,
      closeButton: !document.getElementById("aboutX").hidden,
      focusInside: about.contains(f),
      focus: f.id || f.tagName,
      reachable: reachable.map((e) => e.id || e.className || e.tagName),
    };
  });

// The focus is on a control that a person sees and can use.
const focusOnVisibleControl = (page) =>
  page.waitForFunction(() => {
    const f = document.activeElement;
    if (!f || f === document.body || f.closest("[inert]") || f.disabled) return false;
    const r = f.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight && f.matches("a[href], button, input, select, textarea");
  }, null, { timeout: 3000 });

describe("the terms with the keyboard", () => {
  test("no run of Tab, Shift+Tab, Enter, Space and Escape leaves them unaccepted with the page usable", async () => {
    const KEYS = ["Tab", "Shift+Tab", "Enter", "Space", "Escape"];
    // A fixed seed, so a failing walk can be replayed.
    let seed = 20261219;
    const next = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed;
    };
    // The faults once seen come first, then walks of random keys.
    const walks = [
      [...Array(12).fill("Tab"), "Enter", "Escape", "Enter"],
      [...Array(12).fill("Shift+Tab"), "Enter", "Space", "Escape"],
      ["Escape", "Escape", "Enter", "Space", "Tab", "Enter", "Tab", "Enter", "Tab", "Enter"],
    ];
    while (walks.length < 14) walks.push(Array.from({ length: 40 }, () => KEYS[next() % KEYS.length]));
    let acceptedRuns = 0;
    for (const walk of walks) {
      const { page, accepted, links } = await shellPage({ terms: true });
      const done = [];
      for (const key of walk) {
        await page.keyboard.press(key);
        done.push(key);
        const s = await firstRunState(page);
        if (accepted.length) break;
        const where = done.join(" ");
        assert.deepEqual(
          [s.about, s.firstRun, s.closeButton, s.focusInside, s.reachable],
          [true, true, false, true, []],
          `after ${where}: focus on ${s.focus}`
        );
      }
      if (accepted.length) {
        // Accepting is the one way out, and then the page is the person's.
        acceptedRuns++;
        await page.waitForFunction(() => document.getElementById("about").hidden);
        await focusOnVisibleControl(page);
      }
      assert.ok(links.every((l) => l.url.startsWith("https://")));
    }
    assert.ok(acceptedRuns > 0, "some walk ticked the box and pressed the start button");
  });

  test("ticking and starting with the keyboard leaves the focus on the page's first control", async () => {
    const { page, accepted } = await shellPage({ terms: true });
    await page.keyboard.press("Space");
    assert.equal(await page.isChecked("#agree"), true);
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "startBtn");
    await page.keyboard.press("Enter");
    assert.deepEqual(await accepted.reach(1), [{}]);
    await focusOnVisibleControl(page);
    // The first control of the page, in the header that was behind the box.
    const [focused, first] = await page.evaluate(() => {
      const first = [...document.querySelectorAll("header button")].find((b) => b.getClientRects().length > 0);
      return [document.activeElement.id, first.id];
    });
    assert.equal(focused, first);
  });

  test("the about box asked for in the ordinary form keeps the terms while they are shown", async () => {
    const { page } = await shellPage({ terms: true });
    await page.evaluate(() => Base.showAbout(false));
    const s = await firstRunState(page);
    assert.deepEqual([s.about, s.firstRun, s.closeButton], [true, true, false]);
    await page.keyboard.press("Escape");
    assert.equal((await firstRunState(page)).about, true);
  });
});

describe("Tab stays inside the open overlay", () => {
  // Presses the key as often as the overlay has controls and then some: every press
  // lands inside, every control is met, and the order goes round.
  async function goesRound(page, overlayId, key) {
    const ids = [];
    const count = await page.evaluate(
      (id) =>
        [...document.getElementById(id).querySelectorAll("a[href], button, input, select, textarea")].filter(
          (e) => !e.disabled && e.getClientRects().length > 0
        ).length,
      overlayId
    );
    assert.ok(count > 0, overlayId);
    for (let i = 0; i < count * 2 + 1; i++) {
      await page.keyboard.press(key);
      const [inside, id] = await page.evaluate(
        (o) => [document.getElementById(o).contains(document.activeElement), document.activeElement.id || document.activeElement.textContent],
        overlayId
      );
      assert.ok(inside, `${overlayId}: ${key} ${i + 1} left it for ${id}`);
      ids.push(id);
    }
    assert.equal(new Set(ids).size, count, `${overlayId}: ${ids.join(" | ")}`);
    assert.deepEqual(ids.slice(count, count * 2), ids.slice(0, count), "round and round in one order");
    return ids.slice(0, count);
  }

  const cases = [
    { name: "the first-run box", terms: true, open: null, id: "about" },
    { name: "the about box", open: () => Base.showAbout(false), id: "about" },
    { name: "the question box", open: () => Base.ask("להסיר?", "טקסט", "הסרה", () => {}), id: "askDlg" },
    {
      name: "a page's own dialog",
      open: () => {
        document.getElementById("about").insertAdjacentHTML(
          "beforebegin",
          '<div class="overlay" id="pageDlg" hidden><div class="dlg" role="dialog" aria-label="דיאלוג">' +
            '<button class="x" type="button" data-close="pageDlg" aria-label="סגירה">×</button>' +
            '<input id="pageField" aria-label="שדה"><button class="btn" id="pageBtn" type="button">פעולה</button></div></div>'
        );
        Base.open("pageDlg");
      },
      id: "pageDlg",
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page } = await shellPage({ terms: !!c.terms });
      if (c.open) await page.evaluate(c.open);
      await page.waitForFunction((id) => document.getElementById(id).contains(document.activeElement), c.id);
      const forward = await goesRound(page, c.id, "Tab");
      const backward = await goesRound(page, c.id, "Shift+Tab");
      assert.deepEqual([...backward].sort(), [...forward].sort());
    });
  }

  test("a dialog opened from a control takes the focus at once, and a Tab made before it settles stays", async () => {
    // The page's clock is held, so the dialog's own moment of settling comes only when
    // the test lets it.
    const { page } = await shellPage({ clock: true });
    await page.focus("#refresh");
    await page.evaluate(() => {
      document.getElementById("about").insertAdjacentHTML(
        "beforebegin",
        '<div class="overlay" id="pageDlg" hidden><div class="dlg" role="dialog" aria-label="דיאלוג">' +
          '<button class="x" type="button" data-close="pageDlg" aria-label="סגירה">×</button>' +
          '<input id="pageField" aria-label="שדה"><button class="btn" id="pageBtn" type="button">פעולה</button></div></div>'
      );
      Base.open("pageDlg");
    });
    assert.equal(await page.evaluate(() => document.activeElement.id), "pageField", "the control behind went out of reach");
    await page.keyboard.press("Tab");
    await page.clock.runFor(100);
    assert.equal(await page.evaluate(() => document.activeElement.id), "pageBtn");
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.activeElement.id), "refresh");
  });

  test("a toast over a dialog stays within the pointer's reach; Tab stays in the dialog", async () => {
    const { page } = await shellPage();
    await page.evaluate(() => {
      window.ran = 0;
      Base.ask("להסיר?", "טקסט", "", () => {});
      Base.toast("הותקנה", [{ label: "פתיחה", action: () => window.ran++ }]);
    });
    await page.waitForFunction(() => document.activeElement.id === "askYes");
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press("Tab");
      assert.ok(await page.evaluate(() => document.getElementById("askDlg").contains(document.activeElement)));
    }
    await page.click("#toastBtns button");
    assert.equal(await page.evaluate(() => window.ran), 1);
    assert.equal(await page.evaluate(() => document.getElementById("askDlg").hidden), false);
  });
});

describe("the busy cover", () => {
  test("covers everything: a status to assistive technology, busy marks, no key reaches below, focus comes back", async () => {
    const { page } = await shellPage();
    await page.evaluate(() => Base.ask("להסיר?", "טקסט", "", () => {}));
    await page.waitForFunction(() => document.activeElement.id === "askYes");
    await page.evaluate(() => Base.busy("מתקינים..."));
    // The marks of the cover, the question box, the message strip and everything else.
    const marks = () =>
      page.evaluate(() => {
        const busy = document.getElementById("busy");
        const ask = document.getElementById("askDlg");
        const mark = (e) => `${e.getAttribute("aria-busy")}/${e.inert}`;
        const toast = document.getElementById("toast");
        const others = [...document.body.children].filter((e) => ![busy, ask, toast].includes(e) && e.tagName !== "SCRIPT");
        return { role: busy.getAttribute("role"), busy: mark(busy), ask: mark(ask), toast: mark(toast), others: [...new Set(others.map(mark))] };
      });
    assert.deepEqual(await marks(), { role: "status", busy: "null/false", ask: "true/true", toast: "true/true", others: ["true/true"] });
    for (const key of ["Tab", "Shift+Tab", "Escape", "Enter", "Space"]) {
      await page.keyboard.press(key);
      const s = await page.evaluate(() => ({ ask: !document.getElementById("askDlg").hidden, f: document.activeElement.closest("[inert]") === null }));
      assert.deepEqual(s, { ask: true, f: true }, key);
    }
    await page.evaluate(() => Base.busy(""));
    assert.deepEqual(await marks(), { role: "status", busy: "null/true", ask: "null/false", toast: "null/false", others: ["null/true"] },
      "the question box is the top again; the message strip lies above it");
    assert.equal(await page.evaluate(() => document.activeElement.id), "askYes");
    await page.keyboard.press("Escape");
    assert.deepEqual((await marks()).others, ["null/false"], "nothing is out of reach once the box is closed");
  });
});

describe("announcements with the keyboard", () => {
  test("after closing one the focus is on the next one's close button, then on the control after the bar", async () => {
    const { page, seen } = await shellPage({ news: { ...CURRENT, ads: ADS.map((a) => ({ ...a })) } });
    await page.locator("#news .x").waitFor();
    await page.focus("#news .x");
    await page.keyboard.press("Enter");
    assert.deepEqual(await seen.reach(1), [{ id: "a1" }]);
    assert.equal(await page.textContent("#news p"), "הודעה שנייה");
    await focusOnVisibleControl(page);
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector("#news .x")), true);
    await page.keyboard.press("Space");
    assert.deepEqual(await seen.reach(2), [{ id: "a1" }, { id: "a2" }]);
    assert.equal(await page.locator("#news").isVisible(), false);
    await focusOnVisibleControl(page);
    assert.equal(
      await page.evaluate(() => !!(document.getElementById("news").compareDocumentPosition(document.activeElement) & Node.DOCUMENT_POSITION_FOLLOWING)),
      true
    );
  });
});
