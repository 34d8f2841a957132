// The hub page: the catalog grid, its search and filters, installs with their progress,
// the details dialog, favourites, removal and the site pages.
// The first part gives the page the hub's answers from the test, so every case is exact
// and the timers run on a fake clock; the second runs the real program against the fake
// maker's site.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { acceptedProgramForBlock, artifactsDir, browserForFile, makeProfile, ORIGIN, startProgram, startSite } from "./program.mjs";
import * as fake from "./hubfake.mjs";
import { card, ids, installDir, nextAnswer, readHub, roundTrip, seedInstalled, shown, SITE, sleep, texts } from "./hubfake.mjs";

const MARK = "<img src=x onerror=window.hubMarked=1>";
const LIST_FAILED = "לא הצלחנו לקרוא את רשימת התוכנות. בדקו את החיבור לאינטרנט ונסו שוב.";
const REMOVE_TEXT = "התוכנה וקיצורי הדרך שלה יוסרו מהמחשב. עבודות ששמרתם בתיקיית המסמכים יישארו, ואפשר להתקין אותה שוב בכל זמן.";
const NONE_FOUND = "לא נמצאה תוכנה מתאימה. אפשר לבקש שנבנה אותה!💡 בקשת תוכנה";
const HALF_HOUR = 30 * 60 * 1000;


const shared = browserForFile();
const closePages = shared.closePages;
const fakeHub = (list = listAnswer()) => fake.fakeHub(list);
const hubPage = (hub, options) => fake.hubPage(shared.browser, shared.contexts, hub, options);
const realPage = () => fake.realPage(shared.browser, shared.contexts);

// ---------------------------------------------------------------------------------------
// The hub's answers, given by the test

// The fake clock of openPage starts on 2025-03-02 at 09:00: released 2025-02-10 is 20 days
// old, 2025-02-08 is 22 days old.
function catalog() {
  return [
    {
      id: "luach", name: "לוח שנה עברי", section: "משרד וארגון", category: "תוכנה לווינדוס",
      description: "לוח שנה עם תאריכים עבריים, חגים וזמני שבת.", tags: ["לוח שנה", "הדפסה", "גרסה 1.10"],
      url: "downloads/luach.exe", download: true, guide: "guides/luach-shana.html",
      icon: "assets/qv/icons/luach-shana.svg", released: "2025-02-10", version: "1.10", windows: true,
    },
    {
      id: "calc", name: "מחשבון ציונים", section: "חינוך", category: "תוכנה לווינדוס",
      description: "מחשב ממוצעים משוקללים לכיתה שלמה ומייצא לגיליון.", tags: ["מורים"],
      url: "downloads/calc.exe", download: true, guide: "", icon: "/assets/qv/icons/machshevon.svg",
      released: "2025-02-08", version: "2", windows: true,
    },
    {
      id: "marked", name: "שם " + MARK, section: "כלים " + MARK, category: MARK, description: "תיאור " + MARK,
      tags: [MARK, "תג"], url: "downloads/marked.exe", download: true, guide: "", icon: "assets/missing.svg",
      released: "not a date", version: "", windows: true,
    },
    {
      id: "kbd", name: "מקלדת עברית", section: "כלים", category: "כלי עזר",
      description: "מקלדת על המסך להקלדה בעברית עם ניקוד.", tags: ["ניקוד", "הקלדה"],
      url: "tools/hebrew-keyboard/", download: false, guide: "guides/hebrew-keyboard.html",
      icon: "assets/qv/icons/hebrew-keyboard.svg", released: "2025-01-12", version: "3.0", windows: false,
    },
    {
      id: "gem", name: "מחשבון גימטריה", section: "חינוך", category: "", description: "מחשב ערך גימטרי של מילים.",
      tags: null, url: "https://other.example/gematria", download: false, guide: "", icon: "", released: "",
      version: "1.0", windows: false,
    },
    {
      id: "shabbat", name: "Shabbat Times", section: "משרד וארגון", category: "תוכנה לווינדוס",
      description: "Candle LIGHTING times for any city.", tags: ["זמנים"], url: "downloads/shabbat.exe",
      download: true, guide: "", icon: "https://site.test/assets/qv/icons/gematria.svg", released: "2024-05-01",
      version: "1.2.0", windows: true,
    },
  ];
}
const ALL = ["luach", "calc", "marked", "kbd", "gem", "shabbat"];

function listAnswer(change = {}) {
  return {
    list: catalog(),
    live: true,
    at: "2025-03-02T08:59:00+02:00",
    installed: {
      luach: { version: "1.9", file: "luach.exe", name: "לוח שנה עברי", at: "2025-01-01", desktop: true },
      calc: { version: "2.0", file: "calc.exe", name: "מחשבון ציונים", at: "2025-01-01", desktop: true },
      // installed earlier, no longer listed by the site
      gone: { version: "1.0", file: "gone.exe", name: "נעלמה", at: "2025-01-01", desktop: true },
    },
    desktop: true,
    fav: { kbd: true },
    site: SITE,
    ...change,
  };
}


const toast = (page) => page.evaluate(() => {
  const t = document.getElementById("toast");
  return { shown: !t.hidden, text: document.getElementById("toastText").textContent, bad: t.classList.contains("bad") };
});
const tabCounts = (page) => page.$$eval("#tabs .n", (ns) => ns.map((n) => n.textContent));

describe("the hub page, with the hub's answers given by the test", () => {
  acceptedProgramForBlock(closePages);

  test("an installed program whose entry became a browser tool is offered no update", async () => {
    // "gem" is a browser tool in the catalog (version 1.0); an older copy installed it as a program.
    const list = listAnswer();
    list.installed.gem = { version: "0.9", file: "gem.exe", name: "gem", at: "2025-01-01", desktop: false };
    const page = await hubPage(fakeHub(list));
    assert.deepEqual(await texts(card(page, "gem").locator(".badges > *")), ["גרסה 1.0", "✓ מותקנת (0.9)", "כלי בדפדפן"]);
    assert.deepEqual(await texts(card(page, "gem").locator(".acts button")), ["🌐 פתיחה בדפדפן", "פרטים"]);
    // update-all still counts only the Windows program with a newer version
    assert.deepEqual([await shown(page, "updAll"), await page.textContent("#updN")], [true, "(1)"]);
  });

  test("cards show the list in its order, with badges, buttons, stars and icons", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    assert.deepEqual(await ids(page), ALL);
    assert.equal(await page.textContent("#cnt"), "6 תוכנות וכלים");
    // all, win, web, mine, fav: the program no longer listed counts nowhere
    assert.deepEqual(await tabCounts(page), ["6", "4", "2", "2", "1"]);
    assert.deepEqual([await shown(page, "updAll"), await page.textContent("#updN")], [true, "(1)"]);
    assert.deepEqual(
      await page.$$eval("#sec option", (os) => os.map((o) => o.value)),
      ["", ...["משרד וארגון", "חינוך", "כלים " + MARK, "כלים"].sort()]
    );
    assert.equal(await page.textContent("#sec option"), "כל הנושאים");

    const cases = [
      { id: "luach", badges: ["גרסה 1.10", "✓ מותקנת (1.9)", "יש עדכון", "חדש!"], buttons: ["▶ פתיחה", "⬆ עדכון לגרסה 1.10", "פרטים"] },
      { id: "calc", badges: ["גרסה 2", "✓ מותקנת (2.0)"], buttons: ["▶ פתיחה", "פרטים"] },
      { id: "marked", badges: [], buttons: ["⬇ התקנה", "פרטים"] },
      { id: "kbd", badges: ["גרסה 3.0", "כלי עזר"], buttons: ["🌐 פתיחה בדפדפן", "פרטים"] },
      { id: "gem", badges: ["גרסה 1.0", "כלי בדפדפן"], buttons: ["🌐 פתיחה בדפדפן", "פרטים"] },
      { id: "shabbat", badges: ["גרסה 1.2.0"], buttons: ["⬇ התקנה", "פרטים"] },
    ];
    for (const c of cases) {
      assert.deepEqual(await texts(card(page, c.id).locator(".badges > *")), c.badges, `${c.id} badges`);
      assert.deepEqual(await texts(card(page, c.id).locator(".acts button")), c.buttons, `${c.id} buttons`);
    }
    const classes = await card(page, "luach").locator(".badges > *").evaluateAll((bs) => bs.map((b) => b.className));
    assert.deepEqual(classes, ["bd", "bd ok", "bd up", "bd new"]);
    assert.deepEqual(
      await page.$$eval("#grid .star", (s) => s.map((b) => [b.textContent, b.getAttribute("aria-label"), b.title])),
      ALL.map((id) => (id === "kbd" ? ["★", "הסרה מהמועדפים", "מועדפים"] : ["☆", "הוספה למועדפים", "מועדפים"]))
    );

    const emblem = await page.evaluate(() => NO_ICON);
    const src = (id) => card(page, id).locator("img").getAttribute("src");
    assert.equal(await src("luach"), SITE + "assets/qv/icons/luach-shana.svg");
    assert.equal(await src("calc"), SITE + "assets/qv/icons/machshevon.svg", "one leading slash dropped");
    assert.equal(await src("shabbat"), "https://site.test/assets/qv/icons/gematria.svg");
    assert.equal(await src("gem"), emblem, "no icon: the emblem");
    await page.waitForFunction(() => document.querySelector('#grid [data-id="marked"] img').getAttribute("src") === BROKEN_ICON);
    assert.equal(await card(page, "luach").locator("img").getAttribute("loading"), "lazy");
  });

  test("search words, the subject and the tabs pick the cards", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    const cases = [
      { q: "לוח הדפסה", ids: ["luach"] }, // name and tag
      { q: "SHABBAT lighting", ids: ["shabbat"] }, // any case, name and description
      { q: "  מחשבון   חינוך ", ids: ["calc", "gem"] }, // name and section, runs of spaces
      { q: "מחשבון ניקוד", ids: [] }, // both words must occur in one entry
      { q: "ניקוד", ids: ["kbd"] },
      { sec: "חינוך", ids: ["calc", "gem"] },
      { sec: "חינוך", tab: "web", ids: ["gem"] },
      { tab: "win", ids: ["luach", "calc", "marked", "shabbat"] },
      { tab: "web", ids: ["kbd", "gem"] },
      { tab: "mine", ids: ["luach", "calc"] },
      { tab: "fav", ids: ["kbd"] },
      { q: "מחשבון", tab: "win", ids: ["calc"] },
      { tab: "all", ids: ALL },
    ];
    for (const c of cases) {
      await page.fill("#q", c.q ?? "");
      await page.selectOption("#sec", c.sec ?? "");
      await page.click(`#tabs [data-t="${c.tab ?? "all"}"]`);
      const name = JSON.stringify(c);
      assert.deepEqual(await ids(page), c.ids, name);
      assert.equal(await page.textContent("#cnt"), c.ids.length === 6 ? "6 תוכנות וכלים" : `נמצאו ${c.ids.length} מתוך 6`, name);
      assert.equal(await page.locator("#qX").isVisible(), (c.q ?? "") !== "", name);
      assert.deepEqual(await page.$$eval("#tabs .on", (t) => t.map((e) => [e.dataset.t, e.getAttribute("aria-selected")])), [[c.tab ?? "all", "true"]]);
    }

    // A search that finds nothing says so on every tab (the tabs' own empty texts are for
    // tabs with no entries, see hubstate.test.mjs); only the catalog tabs offer a request.
    await page.fill("#q", "אין כזאת");
    const empty = [
      { tab: "all", text: NONE_FOUND, request: 1 },
      { tab: "win", text: NONE_FOUND, request: 1 },
      { tab: "web", text: NONE_FOUND, request: 1 },
      { tab: "mine", text: "לא נמצאה תוכנה מתאימה. אפשר לבקש שנבנה אותה!", request: 0 },
      { tab: "fav", text: "לא נמצאה תוכנה מתאימה. אפשר לבקש שנבנה אותה!", request: 0 },
    ];
    for (const c of empty) {
      await page.click(`#tabs [data-t="${c.tab}"]`);
      assert.equal(await page.textContent("#grid"), c.text, c.tab);
      assert.equal(await page.locator('#grid [data-open="request"]').count(), c.request, c.tab);
    }
    await page.click("#tabs [data-t=all]");
    await page.click('#grid [data-open="request"]');
    assert.deepEqual(await hub.reach("/api/hub/open", 1), [{ path: "request" }]);

    // The clear button empties the field, redraws and gives the field the focus again.
    await page.click("#qX");
    assert.deepEqual(
      [await page.inputValue("#q"), await page.evaluate(() => document.activeElement.id), await ids(page)],
      ["", "q", ALL]
    );
    assert.equal(await page.locator("#qX").isVisible(), false);

    // The choices stay across a reload of the list, and a subject that is gone falls back to all.
    await page.selectOption("#sec", "כלים");
    await page.click("#tabs [data-t=web]");
    await page.click("#refresh");
    await hub.reach("/api/hub/list", 2);
    await page.waitForFunction(() => document.getElementById("busy").hidden);
    assert.deepEqual([await page.inputValue("#sec"), await ids(page)], ["כלים", ["kbd"]]);
    hub.list = listAnswer({ list: catalog().filter((e) => e.section !== "כלים") });
    await page.click("#refresh");
    await hub.reach("/api/hub/list", 3);
    await page.waitForFunction(() => document.getElementById("busy").hidden);
    assert.deepEqual([await page.inputValue("#sec"), await ids(page)], ["", ["gem"]]);
  });

  test("Ctrl+F and / put the focus in the search field; arrows move between the tabs", async () => {
    const page = await hubPage(fakeHub());
    const focused = () => page.evaluate(() => document.activeElement.id);
    await page.focus("#refresh");
    await page.keyboard.press("Control+f");
    assert.equal(await focused(), "q");
    await page.focus("#refresh");
    await page.keyboard.press("/");
    assert.deepEqual([await focused(), await page.inputValue("#q")], ["q", ""]);
    await page.keyboard.type("a/b");
    assert.equal(await page.inputValue("#q"), "a/b", "in the field / is typed");
    await page.fill("#q", "");

    // In this right-to-left row the left arrow goes forward.
    await page.click("#tabs [data-t=all]");
    const steps = [["ArrowLeft", "win"], ["ArrowLeft", "web"], ["ArrowRight", "win"], ["End", "fav"], ["ArrowLeft", "all"], ["ArrowRight", "fav"], ["Home", "all"]];
    for (const [key, tab] of steps) {
      await page.keyboard.press(key);
      const at = await page.evaluate(() => [document.activeElement.dataset.t, document.querySelector("#tabs .on").dataset.t]);
      assert.deepEqual(at, [tab, tab], key);
    }
    // Only the chosen tab is in the Tab order.
    assert.deepEqual(await page.$$eval("#tabs [data-t]", (ts) => ts.map((t) => t.tabIndex)), [0, -1, -1, -1, -1]);
  });

  test("texts from the catalog stay text, on the cards and in the details", async () => {
    const page = await hubPage(fakeHub());
    const c = card(page, "marked");
    assert.equal(await c.locator("h2").textContent(), "שם " + MARK);
    assert.equal(await c.locator(".desc").textContent(), "תיאור " + MARK);
    await page.fill("#q", "onerror");
    assert.deepEqual(await ids(page), ["marked"]);
    await c.locator('[data-a="det"]').click();
    await page.locator("#det").waitFor();
    assert.equal(await page.textContent("#dName"), "שם " + MARK);
    assert.equal(await page.textContent("#dSec"), `כלים ${MARK} · ${MARK}`);
    assert.deepEqual(await texts(page.locator("#dTags > *")), [MARK, "תג"]);
    assert.equal(await page.locator("#grid img, #det img").count(), 2, "no picture made from a text");
    assert.equal(await page.evaluate(() => window.hubMarked), undefined);
  });

  test("the details dialog shows its entry, acts on it and stays on it across redraws", async () => {
    const hub = fakeHub();
    hub.jobs = [{ luach: { state: "down", done: 300, total: 1000, name: "לוח שנה עברי" } }];
    const page = await hubPage(hub);
    // A click on the card outside its buttons opens it.
    await card(page, "luach").locator(".desc").click();
    await page.clock.runFor(30);
    assert.equal(await shown(page, "det"), true);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "▶ פתיחה");
    assert.deepEqual(
      [await page.textContent("#dName"), await page.textContent("#dSec"), await page.textContent("#dDesc")],
      ["לוח שנה עברי", "משרד וארגון · תוכנה לווינדוס", "לוח שנה עם תאריכים עבריים, חגים וזמני שבת."]
    );
    assert.deepEqual(await texts(page.locator("#dTags > *")), ["גרסה 1.10", "✓ מותקנת (1.9)", "יש עדכון", "חדש!", "לוח שנה", "הדפסה"]);
    assert.deepEqual(await texts(page.locator("#dActs button")), ["▶ פתיחה", "⬆ עדכון לגרסה 1.10", "📘 מדריך למשתמש", "🔗 עמוד התוכנה באתר", "🗑 הסרה"]);
    assert.equal(await page.getAttribute("#dIcon", "src"), SITE + "assets/qv/icons/luach-shana.svg");
    await page.screenshot({ path: path.join(artifactsDir(), "hub-details.png") });

    await page.click('#dActs [data-a="guide"]');
    await page.click('#dActs [data-a="page"]');
    assert.deepEqual(await hub.reach("/api/hub/open", 2), [{ path: "guides/luach-shana.html" }, { path: "tool/luach" }]);

    // An update from the dialog: the progress shows there, and redraws keep the entry.
    await page.click('#dActs [data-a="inst"]');
    assert.deepEqual(await hub.reach("/api/hub/install", 1), [{ id: "luach", desktop: true }]);
    await roundTrip(page); // the answer is in, so the poll is due 300 ms from now
    await page.clock.runFor(300);
    await hub.reach("/api/hub/jobs", 1);
    await page.waitForFunction(() => document.getElementById("dActs").textContent === "מורידים ומתקינים... 30%");
    await page.evaluate(() => {
      const q = document.getElementById("q");
      q.value = "מקלדת";
      q.dispatchEvent(new Event("input"));
    });
    assert.deepEqual(await ids(page), ["kbd"]);
    assert.equal(await page.textContent("#dName"), "לוח שנה עברי");
    assert.equal(await page.getAttribute("#dActs", "data-id"), "luach");

    await page.keyboard.press("Escape");
    assert.equal(await shown(page, "det"), false);
    // A browser tool with a guide: its open button, the guide and the site page, no removal.
    await card(page, "kbd").locator('[data-a="det"]').focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await texts(page.locator("#dActs button")), ["🌐 פתיחה בדפדפן", "📘 מדריך למשתמש", "🔗 עמוד התוכנה באתר"]);
    assert.equal(await page.textContent("#dSec"), "כלים · כלי עזר");
    // The poll redraws the grid under the dialog; closing it still gives the focus back to the card.
    await page.clock.runFor(500);
    await hub.reach("/api/hub/jobs", 2);
    await roundTrip(page);
    await page.click("#det .x");
    assert.equal(await shown(page, "det"), false);
    const back = await page.evaluate(() => [document.activeElement.dataset.a, document.activeElement.closest(".card")?.dataset.id]);
    assert.deepEqual(back, ["det", "kbd"]);
  });

  for (const desk of [true, false]) {
    test(`an install shows its progress from the jobs answers, then its message (desktop ${desk})`, async () => {
      const hub = fakeHub(listAnswer({ desktop: desk }));
      hub.jobs = [
        { shabbat: { state: "down", done: 1572864, total: -1, name: "Shabbat Times" } },
        { shabbat: { state: "down", done: 512, total: 1024, name: "Shabbat Times" } },
        { shabbat: { state: "done", done: 1024, total: 1024, name: "Shabbat Times" } },
        {},
      ];
      const page = await hubPage(hub);
      assert.equal(await page.isChecked("#desk"), desk);
      const acts = card(page, "shabbat").locator(".acts");
      await acts.locator('[data-a="inst"]').click();
      // The placeholder shows at once, in place of the buttons.
      assert.equal(await acts.textContent(), "מורידים ומתקינים... 0.0 MB");
      assert.equal(await acts.locator("button").count(), 0);
      assert.deepEqual(await hub.reach("/api/hub/install", 1), [{ id: "shabbat", desktop: desk }]);
      await roundTrip(page);

      await page.clock.runFor(299);
      await roundTrip(page);
      assert.equal(hub.of("/api/hub/jobs").length, 0, "not before 300 ms");
      await page.clock.runFor(1);
      await hub.reach("/api/hub/jobs", 1);
      await page.waitForFunction(() => /1\.5 MB$/.test(document.querySelector('#grid [data-id="shabbat"] .acts').textContent));

      hub.list = listAnswer({
        desktop: desk,
        installed: { ...listAnswer().installed, shabbat: { version: "1.2.0", file: "shabbat.exe", name: "Shabbat Times", at: "2025-03-02", desktop: desk } },
      });
      await page.clock.runFor(499);
      await roundTrip(page);
      assert.equal(hub.of("/api/hub/jobs").length, 1, "the next one after 500 ms");
      await page.clock.runFor(1);
      await page.waitForFunction(() => /50%$/.test(document.querySelector('#grid [data-id="shabbat"] .acts').textContent));
      const bar = await acts.locator("[role=progressbar]").evaluate((b) => [b.firstChild.style.getPropertyValue("--to"), b.getAttribute("aria-valuenow")]);
      assert.deepEqual(bar, ["50%", "50"]);
      await page.screenshot({ path: path.join(artifactsDir(), "hub-progress.png") });

      await page.clock.runFor(500);
      await page.waitForFunction(() => !document.getElementById("toast").hidden);
      assert.deepEqual(await toast(page), {
        shown: true,
        bad: false,
        text: "✓ Shabbat Times הותקנה. אפשר לפתוח אותה מכאן, מתפריט התחל" + (desk ? " ומשולחן העבודה." : "."),
      });
      assert.deepEqual(await texts(page.locator("#toastBtns button")), ["▶ פתיחה עכשיו"]);
      // The finished job brings a quiet reload, after which the card can be opened.
      await hub.reach("/api/hub/list", 2);
      await page.waitForFunction(() => document.querySelector('#grid [data-id="shabbat"] [data-a="run"]'));
      assert.equal(await shown(page, "busy"), false);
      assert.deepEqual(await texts(card(page, "shabbat").locator(".badges > *")), ["גרסה 1.2.0", "✓ מותקנת (1.2.0)"]);

      await page.clock.runFor(5000);
      await roundTrip(page);
      assert.equal(hub.of("/api/hub/jobs").length, 3, "polling stopped");

      await page.click("#toastBtns button");
      assert.deepEqual(await hub.reach("/api/hub/launch", 1), [{ id: "shabbat" }]);
      await page.waitForFunction(() => document.getElementById("toastText").textContent === "פותחים את Shabbat Times...");
    });
  }

  test("a refused install and a failed job show red messages", async () => {
    const hub = fakeHub();
    hub.fail["/api/hub/install"] = "בקשה לא תקינה";
    const page = await hubPage(hub);
    await card(page, "shabbat").locator('[data-a="inst"]').click();
    await page.waitForFunction(() => !document.getElementById("toast").hidden);
    assert.deepEqual(await toast(page), { shown: true, bad: true, text: "בקשה לא תקינה" });
    assert.deepEqual(await texts(card(page, "shabbat").locator(".acts button")), ["⬇ התקנה", "פרטים"], "the placeholder is dropped");
    await page.clock.runFor(1000);
    await roundTrip(page);
    assert.equal(hub.of("/api/hub/jobs").length, 0, "no polling for a refused install");

    delete hub.fail["/api/hub/install"];
    const cases = [
      { job: { state: "error", done: 0, total: 0, name: "Shabbat Times", error: "ההורדה לא הצליחה (קוד 404). נסו שוב מאוחר יותר." }, text: "Shabbat Times: ההורדה לא הצליחה (קוד 404). נסו שוב מאוחר יותר." },
      { job: { state: "error", done: 0, total: 0, name: "", error: "התוכנה לא נמצאה ברשימה באתר" }, text: "התוכנה לא נמצאה ברשימה באתר" },
    ];
    for (const c of cases) {
      hub.jobs = [{ shabbat: c.job }, {}];
      const lists = hub.of("/api/hub/list").length;
      const installs = hub.of("/api/hub/install").length;
      await card(page, "shabbat").locator('[data-a="inst"]').click();
      await hub.reach("/api/hub/install", installs + 1);
      await roundTrip(page);
      await page.clock.runFor(300);
      await page.waitForFunction((t) => document.getElementById("toastText").textContent === t, c.text);
      assert.deepEqual(await toast(page), { shown: true, bad: true, text: c.text });
      await hub.reach("/api/hub/list", lists + 1);
      await page.waitForFunction(() => document.querySelector('#grid [data-id="shabbat"] [data-a="inst"]'));
    }
  });

  test("update all spaces its installs 400 ms apart, and one polling loop follows them all", async () => {
    const list = listAnswer();
    list.list.push({ ...catalog()[0], id: "luach2", name: "שני" }, { ...catalog()[0], id: "luach3", name: "שלישי" });
    list.installed.luach2 = { version: "1.0", file: "a.exe", name: "שני" };
    list.installed.luach3 = { version: "1.9.9", file: "a.exe", name: "שלישי" };
    const hub = fakeHub(list);
    hub.jobs = [
      { luach: { state: "down", done: 1, total: 10 } },
      { luach: { state: "down", done: 5, total: 10 }, luach2: { state: "down", done: 1, total: 10 } },
      { luach: { state: "done", name: "א" }, luach2: { state: "down", done: 5, total: 10 }, luach3: { state: "down", done: 5, total: 10 } },
      { luach2: { state: "done", name: "ב" }, luach3: { state: "down", done: 9, total: 10 } },
      { luach3: { state: "done", name: "ג" } },
      {},
    ];
    const page = await hubPage(hub);
    assert.equal(await page.textContent("#updN"), "(3)");
    await page.click("#updAll");
    const installs = async () => {
      await roundTrip(page);
      return hub.of("/api/hub/install").map((b) => b.id);
    };
    assert.deepEqual(await installs(), ["luach"], "the first at once");
    await page.clock.runFor(399);
    assert.deepEqual(await installs(), ["luach"]);
    await page.clock.runFor(1);
    assert.deepEqual(await installs(), ["luach", "luach2"]);
    await page.clock.runFor(400);
    assert.deepEqual(await installs(), ["luach", "luach2", "luach3"]);

    // The loop asked at 300 ms, then goes on every 500 ms after each answer: one call per step.
    await hub.reach("/api/hub/jobs", 1);
    for (let n = 2; n <= 5; n++) {
      await roundTrip(page);
      await page.clock.runFor(500);
      assert.equal((await hub.reach("/api/hub/jobs", n)).length, n);
    }
    await hub.reach("/api/hub/list", 2);
    await page.clock.runFor(5000);
    await roundTrip(page);
    assert.equal(hub.of("/api/hub/jobs").length, 5, "the loop ended after the last job");
    assert.equal(hub.of("/api/hub/list").length, 2, "one quiet reload, once nothing runs");
  });

  test("the offline note, the desktop choice and a failed list", async () => {
    const cases = [
      { change: { live: false, at: "2025-03-02T12:00:00Z" }, note: "אין חיבור לאתר כרגע. מוצגת הרשימה האחרונה שנקראה (2.3.2025). התוכנות המותקנות נפתחות כרגיל.", desk: true },
      { change: { live: false, at: "", desktop: false }, note: "אין חיבור לאתר כרגע. מוצגת הרשימה האחרונה שנקראה. התוכנות המותקנות נפתחות כרגיל.", desk: false },
      { change: { desktop: undefined }, note: null, desk: true },
      { change: { desktop: true }, note: null, desk: true },
    ];
    for (const c of cases) {
      const page = await hubPage(fakeHub(listAnswer(c.change)));
      const name = JSON.stringify(c.change);
      assert.equal(await shown(page, "offline"), c.note !== null, name);
      if (c.note) assert.equal(await page.textContent("#offText"), c.note, name);
      assert.equal(await page.isChecked("#desk"), c.desk, name);
      if (c.note) {
        await page.click("#offline .x");
        assert.equal(await shown(page, "offline"), false);
      }
    }

    const hub = fakeHub({ error: LIST_FAILED });
    hub.fail["/api/hub/list"] = LIST_FAILED;
    const page = await hubPage(hub);
    assert.equal(await page.textContent("#grid .fail p"), LIST_FAILED);
    assert.equal(await page.textContent("#retry"), "🔄 לנסות שוב");
    assert.equal(await shown(page, "busy"), false);
    assert.equal(await shown(page, "toast"), false, "the grid tells it; no message strip");
    delete hub.fail["/api/hub/list"];
    hub.list = listAnswer();
    await page.click("#retry");
    await page.waitForFunction(() => document.querySelectorAll("#grid .card").length === 6);
    assert.equal(hub.of("/api/hub/list").length, 2);
  });

  test("the busy cover shows while the list is read, except for quiet reloads", async () => {
    const hub = fakeHub();
    let release;
    const page = await hubPage(hub);
    await page.route(`${ORIGIN}/api/hub/list`, async (route) => {
      await new Promise((r) => (release = r));
      await route.fulfill({ json: listAnswer() });
    });
    await page.click("#refresh");
    await page.waitForFunction(() => !document.getElementById("busy").hidden);
    assert.equal(await page.textContent("#busyText"), "קוראים את רשימת התוכנות מהאתר...");
    while (!release) await sleep(10);
    release();
    await page.waitForFunction(() => document.getElementById("busy").hidden);
    assert.equal(await page.textContent("#busyText"), "רגע...");
  });

  test("favourites flip at once, are sent, and a failed request keeps the new mark", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    const star = (id) => card(page, id).locator(".star");
    await star("calc").click();
    assert.deepEqual([await star("calc").textContent(), await star("calc").getAttribute("aria-label")], ["★", "הסרה מהמועדפים"]);
    assert.equal((await tabCounts(page))[4], "2");
    await star("kbd").click();
    assert.equal(await star("kbd").textContent(), "☆");
    hub.fail["/api/hub/fav"] = "בקשה לא תקינה";
    await star("gem").click();
    assert.deepEqual(await hub.reach("/api/hub/fav", 3), [{ id: "calc", on: true }, { id: "kbd", on: false }, { id: "gem", on: true }]);
    await roundTrip(page);
    assert.equal(await star("gem").textContent(), "★", "not put back");
    assert.equal(await shown(page, "toast"), false, "a failed favourite is not told");
    await page.click("#tabs [data-t=fav]");
    assert.deepEqual(await ids(page), ["calc", "gem"]);
    // The star is a button of its own: it never opens the details.
    assert.equal(await shown(page, "det"), false);
  });

  test("removal asks first, then tells and reloads quietly; a failure is told in red", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    await card(page, "calc").locator('[data-a="det"]').click();
    await page.click('#dActs [data-a="del"]');
    assert.deepEqual(
      [await page.textContent("#askTitle"), await page.textContent("#askText"), await page.textContent("#askYes")],
      ["להסיר את מחשבון ציונים?", REMOVE_TEXT, "🗑 הסרה"]
    );
    await page.keyboard.press("Escape");
    assert.deepEqual([await shown(page, "askDlg"), await shown(page, "det")], [false, true], "Escape closes only the question");
    await roundTrip(page);
    assert.deepEqual(hub.of("/api/hub/uninstall"), []);

    hub.fail["/api/hub/uninstall"] = "התוכנה פתוחה עכשיו. סגרו אותה ונסו שוב.";
    await page.click('#dActs [data-a="del"]');
    await page.click("#askYes");
    await page.waitForFunction(() => !document.getElementById("toast").hidden);
    assert.deepEqual(await toast(page), { shown: true, bad: true, text: "התוכנה פתוחה עכשיו. סגרו אותה ונסו שוב." });

    delete hub.fail["/api/hub/uninstall"];
    const { calc, ...rest } = listAnswer().installed;
    hub.list = listAnswer({ installed: rest });
    await page.click('#dActs [data-a="del"]');
    await page.click("#askYes");
    await page.waitForFunction(() => document.getElementById("toastText").textContent === "מחשבון ציונים הוסרה.");
    assert.deepEqual(hub.of("/api/hub/uninstall"), [{ id: "calc" }, { id: "calc" }]);
    await hub.reach("/api/hub/list", 2);
    await page.waitForFunction(() => document.querySelector('#dActs [data-a="inst"]'));
    assert.deepEqual(await texts(page.locator("#dActs button")), ["⬇ התקנה", "🔗 עמוד התוכנה באתר"]);
    assert.equal(await shown(page, "busy"), false);
  });

  test("site pages, browser tools, the folder and launching go to the program", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    for (const p of ["request", "forum", "#contact", ""]) await page.click(`main .links [data-open="${p}"]`);
    await card(page, "kbd").locator('[data-a="web"]').click();
    await card(page, "gem").locator('[data-a="web"]').click();
    assert.deepEqual(await hub.reach("/api/hub/open", 6), [
      { path: "request" }, { path: "forum" }, { path: "#contact" }, { path: "" },
      { path: "tools/hebrew-keyboard/" }, { path: "https://other.example/gematria" },
    ]);
    assert.deepEqual(await texts(page.locator("main .links button")), ["💡 בקשת תוכנה חדשה", "💬 לפורום", "✉️ יצירת קשר", "🌐 לאתר"]);

    hub.fail["/api/hub/folder"] = "נכשל";
    await page.click("#folderBtn");
    assert.deepEqual(await hub.reach("/api/hub/folder", 1), [{}]);
    await roundTrip(page);
    assert.equal(await shown(page, "toast"), false, "a failed folder request is not told");

    hub.fail["/api/hub/open"] = "קישור לא תקין";
    await page.click('main .links [data-open="forum"]');
    await page.waitForFunction(() => !document.getElementById("toast").hidden);
    assert.deepEqual(await toast(page), { shown: true, bad: true, text: "קישור לא תקין" });

    await card(page, "calc").locator('[data-a="run"]').click();
    assert.deepEqual(await hub.reach("/api/hub/launch", 1), [{ id: "calc" }]);
    await page.waitForFunction(() => document.getElementById("toastText").textContent === "פותחים את מחשבון ציונים...");
    assert.equal((await toast(page)).bad, false);
    hub.fail["/api/hub/launch"] = "התוכנה לא נפתחה. אפשר לנסות להתקין אותה שוב.";
    await card(page, "calc").locator('[data-a="run"]').click();
    await page.waitForFunction(() => document.getElementById("toast").classList.contains("bad"));
    assert.equal((await toast(page)).text, "התוכנה לא נפתחה. אפשר לנסות להתקין אותה שוב.");
  });

  test("the header's about and update buttons open the about box", async () => {
    const page = await hubPage(fakeHub());
    let news = 0;
    await page.route(`${ORIGIN}/api/news`, async (route) => {
      news++;
      await route.fulfill({ json: { newer: false, latest: "1.0.0", ads: [] } });
    });
    await page.click("#aboutBtn");
    assert.deepEqual([await shown(page, "about"), await page.locator("#firstRun").isVisible()], [true, false]);
    await page.click("#aboutX");
    await page.click("#updTop");
    await page.waitForFunction(() => document.getElementById("updText").textContent === "יש לכם את הגרסה החדשה ביותר.");
    assert.equal(news, 1);
    assert.equal(
      await page.textContent("#aboutText"),
      'כל התוכנות והכלים החינמיים של "Velmaro" במקום אחד: מתקינים תוכנה בלחיצה, פותחים אותה מכאן, ומקבלים עדכונים כשיוצאת גרסה חדשה.'
    );
  });

  test("the list is read again quietly every 30 minutes, but not while an install runs", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    await page.route(`${ORIGIN}/alive`, (route) => route.fulfill({ status: 204, body: "" }));
    const lists = async () => {
      await roundTrip(page);
      return hub.of("/api/hub/list").length;
    };
    await page.clock.runFor(HALF_HOUR - 1);
    assert.equal(await lists(), 1);
    await page.clock.runFor(1);
    assert.equal(await lists(), 2);
    assert.equal(await shown(page, "busy"), false);

    hub.jobs = [{ shabbat: { state: "down", done: 1, total: 10 } }];
    await card(page, "shabbat").locator('[data-a="inst"]').click();
    await page.clock.runFor(HALF_HOUR);
    assert.equal(await lists(), 2, "no reload while a job runs");
  });

  test("the page passes the accessibility rules, wide and narrow", async () => {
    const require = createRequire(import.meta.url);
    const axePath = require.resolve("axe-core/axe.min.js");
    // axe runs on timers of its own, so this page keeps the real clock.
    const page = await hubPage(fakeHub(listAnswer({ live: false })), { clock: false });
    const check = async (where) => {
      if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: axePath });
      const found = await page.evaluate(async () => {
        const r = await window.axe.run(document);
        return r.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
      });
      assert.deepEqual(found, [], where);
    };
    for (const width of [1400, 800]) {
      await page.setViewportSize({ width, height: 900 });
      await check(`grid at ${width}`);
      await page.screenshot({ path: path.join(artifactsDir(), `hub-${width}.png`) });
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    await card(page, "luach").locator('[data-a="det"]').click();
    await check("details dialog");
    await page.keyboard.press("Escape");
    await page.fill("#q", "אין כזאת");
    await check("empty grid");
  });
});

// ---------------------------------------------------------------------------------------
// What a person met: each card right at every moment, messages that stay, names that
// say which program, empty texts that fit, one state after a failure, a forgiving search


const buttonsOf = (page, id) => texts(card(page, id).locator(".acts button"));
const badgesOf = (page, id) => texts(card(page, id).locator(".badges > *"));

describe("the hub page as a person meets it", () => {
  acceptedProgramForBlock(closePages);

  test("a job that ends while another runs shows its program installed at once", async () => {
    const hub = fakeHub();
    hub.jobs = [
      { luach: { state: "down", done: 1, total: 10 }, shabbat: { state: "down", done: 0, total: -1 } },
      { luach: { state: "done", done: 10, total: 10, name: "לוח שנה עברי" }, shabbat: { state: "down", done: 1572864, total: -1 } },
      { shabbat: { state: "done", done: 5, total: 5, name: "Shabbat Times" } },
      {},
    ];
    const page = await hubPage(hub);
    await card(page, "luach").locator('[data-a="inst"]').click();
    await card(page, "shabbat").locator('[data-a="inst"]').click();
    await hub.reach("/api/hub/install", 2);
    // Each step: the answer, then what the two cards, update-all and the reloads show.
    const steps = [
      { luach: ["מורידים ומתקינים... 10%"], shabbat: ["מורידים ומתקינים... 0.0 MB"], upd: true, lists: 1 },
      { luach: ["▶ פתיחה", "פרטים"], luachBadge: "✓ מותקנת (1.10)", shabbat: ["מורידים ומתקינים... 1.5 MB"], upd: false, lists: 1 },
      { luach: ["▶ פתיחה", "פרטים"], shabbat: ["▶ פתיחה", "פרטים"], upd: false, lists: 2 },
    ];
    for (const [i, st] of steps.entries()) {
      // The reload after the last job brings what the program recorded.
      if (st.lists === 2) hub.list = listAnswer({ installed: { ...listAnswer().installed, luach: { version: "1.10" }, shabbat: { version: "1.2.0" } } });
      await nextAnswer(page, hub, i + 1);
      const shownActs = async (id) => {
        const bar = card(page, id).locator(".ptext");
        return (await bar.count()) ? [await bar.textContent()] : buttonsOf(page, id);
      };
      assert.deepEqual(await shownActs("luach"), st.luach, `step ${i + 1} luach`);
      assert.deepEqual(await shownActs("shabbat"), st.shabbat, `step ${i + 1} shabbat`);
      assert.equal(await shown(page, "updAll"), st.upd, `step ${i + 1} update-all`);
      if (st.luachBadge) assert.ok((await badgesOf(page, "luach")).includes(st.luachBadge), `step ${i + 1} badge`);
      assert.equal((await hub.reach("/api/hub/list", st.lists)).length, st.lists, `step ${i + 1} reloads`);
    }
    assert.equal((await tabCounts(page))[3], "3", "both on the installed tab");
    // The figure keeps its own direction inside the Hebrew line.
    assert.deepEqual(await page.$$eval("#grid .badges bdi", (b) => b.slice(0, 2).map((x) => x.textContent)), ["1.10", "1.10"]);
  });

  test("messages of jobs that end together are all shown; a later one never hides an error", async () => {
    const OK = (name) => `✓ ${name} הותקנה. אפשר לפתוח אותה מכאן, מתפריט התחל ומשולחן העבודה.`;
    const cases = [
      {
        name: "an error and a success in one answer",
        jobs: [{ marked: { state: "error", name: "מסומנת", error: "ההורדה לא הצליחה." }, shabbat: { state: "done", name: "Shabbat Times" } }],
        // the error's retry and the success's open button
        text: ["מסומנת: ההורדה לא הצליחה.", OK("Shabbat Times")], bad: true, buttons: 2,
      },
      {
        name: "two successes in one answer",
        jobs: [{ marked: { state: "done", name: "מסומנת" }, shabbat: { state: "done", name: "Shabbat Times" } }],
        text: [OK("מסומנת"), OK("Shabbat Times")], bad: false, buttons: 2,
      },
      {
        name: "an error, then a success in the next answer",
        jobs: [{ marked: { state: "error", name: "", error: "אין מקום בדיסק." }, shabbat: { state: "down", done: 1, total: 2 } }, { shabbat: { state: "done", name: "Shabbat Times" } }],
        text: ["אין מקום בדיסק.", OK("Shabbat Times")], bad: true, buttons: 2,
      },
    ];
    for (const c of cases) {
      const hub = fakeHub();
      hub.jobs = [...c.jobs, {}];
      const page = await hubPage(hub);
      await card(page, "marked").locator('[data-a="inst"]').click();
      await card(page, "shabbat").locator('[data-a="inst"]').click();
      await hub.reach("/api/hub/install", 2);
      for (let n = 1; n <= c.jobs.length; n++) await nextAnswer(page, hub, n);
      const lines = await page.evaluate(() => document.getElementById("toastText").innerText.split("\n"));
      assert.deepEqual(lines, c.text, c.name);
      assert.equal((await toast(page)).bad, c.bad, c.name);
      assert.equal(await page.locator("#toastBtns button").count(), c.buttons, c.name);
      await closePages();
    }
  });

  test("the remove question starts on cancel, so Enter removes nothing", async () => {
    const hub = fakeHub();
    const page = await hubPage(hub);
    await card(page, "calc").locator('[data-a="det"]').click();
    await page.click('#dActs [data-a="del"]');
    await page.clock.runFor(30);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "ביטול");
    await page.keyboard.press("Enter");
    assert.equal(await shown(page, "askDlg"), false);
    await roundTrip(page);
    assert.deepEqual(hub.of("/api/hub/uninstall"), []);
    // The question's title keeps the name apart from the Hebrew around it.
    await page.click('#dActs [data-a="del"]');
    assert.equal(await page.textContent("#askTitle bdi"), "מחשבון ציונים");
  });

  test("each card's controls are named with the program's name and without their signs", async () => {
    const page = await hubPage(fakeHub());
    const cases = [
      { id: "luach", names: ["הוספה למועדפים לוח שנה עברי", "פתיחה לוח שנה עברי", "עדכון לגרסה 1.10 לוח שנה עברי", "פרטים לוח שנה עברי"] },
      { id: "shabbat", names: ["הוספה למועדפים Shabbat Times", "התקנה Shabbat Times", "פרטים Shabbat Times"] },
      { id: "kbd", names: ["הסרה מהמועדפים מקלדת עברית", "פתיחה בדפדפן מקלדת עברית", "פרטים מקלדת עברית"] },
    ];
    for (const c of cases) {
      for (const name of c.names) {
        assert.equal(await card(page, c.id).getByRole("button", { name, exact: true }).count(), 1, `${c.id}: ${name}`);
        assert.equal(await page.getByRole("button", { name, exact: true }).count(), 1, `only one on the page: ${name}`);
      }
    }
    // No sign is read out as part of any control's name, on the cards or in the page around them.
    const snapshot = await page.locator("body").ariaSnapshot();
    const named = [...snapshot.matchAll(/- (?:button|tab) "([^"]*)"/g)].map((m) => m[1]);
    assert.ok(named.length > 20, snapshot);
    assert.deepEqual(named.filter((n) => /\p{Extended_Pictographic}/u.test(n)), []);
    // The details dialog's buttons are named after its entry.
    await card(page, "luach").locator('[data-a="det"]').click();
    assert.equal(await page.locator("#det").getByRole("button", { name: "הסרה לוח שנה עברי", exact: true }).count(), 1);
  });

  test("the empty grid says what fits: nothing matched, or the tab itself is empty", async () => {
    const NONE = "לא נמצאה תוכנה מתאימה. אפשר לבקש שנבנה אותה!";
    const NO_MINE = 'עוד לא הותקנו תוכנות. בחרו תוכנה ולחצו "התקנה".';
    const NO_FAV = "עוד אין מועדפים. לחיצה על הכוכב בפינת התוכנה מוסיפה אותה לכאן.";
    const bare = { installed: {}, fav: {} };
    const cases = [
      { tab: "fav", sec: "חינוך", text: NONE, request: 0 }, // its one favourite is in another subject
      { tab: "fav", q: "אין כזאת", text: NONE, request: 0 },
      { tab: "mine", q: "אין כזאת", text: NONE, request: 0 },
      { tab: "mine", sec: "כלים", text: NONE, request: 0 },
      { tab: "all", q: "אין כזאת", text: NONE, request: 1 },
      { tab: "web", sec: "משרד וארגון", text: NONE, request: 1 },
      { list: bare, tab: "mine", text: NO_MINE, request: 0 },
      { list: bare, tab: "mine", q: "אין כזאת", text: NO_MINE, request: 0 },
      { list: bare, tab: "fav", text: NO_FAV, request: 0 },
      { list: bare, tab: "fav", sec: "חינוך", text: NO_FAV, request: 0 },
    ];
    const pages = new Map();
    for (const c of cases) {
      const key = c.list ? "bare" : "full";
      if (!pages.has(key)) pages.set(key, await hubPage(fakeHub(listAnswer(c.list || {}))));
      const page = pages.get(key);
      await page.fill("#q", c.q ?? "");
      await page.selectOption("#sec", c.sec ?? "");
      await page.click(`#tabs [data-t="${c.tab}"]`);
      const name = JSON.stringify(c);
      assert.equal((await page.textContent("#grid")).replace("💡 בקשת תוכנה", ""), c.text, name);
      assert.equal(await page.locator('#grid [data-open="request"]').count(), c.request, name);
      assert.equal(await page.locator("#grid .card").count(), 0, name);
    }
  });

  test("a failed list shows one state, with and without a list before it", async () => {
    const ZERO = ["0", "0", "0", "0", "0"];
    const cases = [
      { name: "no list before", before: null },
      { name: "an offline list before", before: listAnswer({ live: false, at: "2025-03-01T10:00:00Z" }) },
    ];
    for (const c of cases) {
      const hub = fakeHub(c.before || listAnswer());
      if (!c.before) hub.fail["/api/hub/list"] = LIST_FAILED;
      const page = await hubPage(hub);
      if (c.before) {
        assert.equal(await shown(page, "offline"), true, c.name);
        hub.fail["/api/hub/list"] = LIST_FAILED;
        await page.click("#refresh");
        await page.waitForFunction(() => document.querySelector("#grid .fail"));
      }
      for (const tab of ["all", "mine", "win"]) {
        if (tab !== "all") await page.click(`#tabs [data-t="${tab}"]`);
        const at = `${c.name}, tab ${tab}`;
        assert.equal(await page.textContent("#grid .fail p"), LIST_FAILED, at);
        assert.equal(await page.locator("#grid .card").count(), 0, at);
        assert.deepEqual(await tabCounts(page), ZERO, at);
        assert.equal(await page.textContent("#cnt"), "", at);
        assert.equal(await shown(page, "offline"), false, at);
        assert.equal(await shown(page, "updAll"), false, at);
      }
      delete hub.fail["/api/hub/list"];
      hub.list = listAnswer();
      await page.click("#retry");
      await page.waitForFunction(() => document.querySelectorAll("#grid .card").length === 4);
      assert.deepEqual(await tabCounts(page), ["6", "4", "2", "2", "1"], c.name);
    }
    // A quiet reload that fails behind a list on show leaves that list as it is.
    const hub = fakeHub();
    const page = await hubPage(hub);
    hub.fail["/api/hub/list"] = LIST_FAILED;
    await page.clock.runFor(HALF_HOUR);
    await hub.reach("/api/hub/list", 2);
    await roundTrip(page);
    assert.deepEqual(await ids(page), ALL);
  });

  test("the search forgives niqqud, geresh and gershayim and final letters", async () => {
    const list = listAnswer();
    list.list.push(
      { id: "tanach", name: 'תנ"ך יומי', section: "לימוד", description: "פרק בכל יום, עם ניקוד: בְּרֵאשִׁית בָּרָא.", tags: ["שלומכם"], windows: false, url: "tools/tanach/" },
      { id: "shalom", name: "שָׁלוֹם עֲלֵיכֶם", section: "לימוד", description: "שיר לליל שבת.", tags: [], windows: false, url: "tools/shalom/" },
      { id: "chabad", name: "ספר חב׳׳ד", section: "לימוד", description: "Rebbe's TALKS", tags: [], windows: false, url: "tools/chabad/" }
    );
    const page = await hubPage(fakeHub(list));
    const cases = [
      { q: "תנך", ids: ["tanach"] },
      { q: 'תנ"ך', ids: ["tanach"] },
      { q: "תנ״ך", ids: ["tanach"] },
      { q: "תנ׳׳ך", ids: ["tanach"] },
      { q: "בראשית", ids: ["tanach"] }, // niqqud in the entry, none typed
      { q: "שָׁלוֹם", ids: ["tanach", "shalom"] }, // niqqud typed, a plain מ in the tag
      { q: "שלום", ids: ["tanach", "shalom"] }, // a final ם typed, the tag's מ in the middle of a word
      { q: "עליכם", ids: ["shalom"] },
      { q: "חבד", ids: ["chabad"] },
      { q: "rebbe's talks", ids: ["chabad"] },
      { q: "REBBES", ids: ["chabad"] },
      { q: "לוח הדפסה", ids: ["luach"] }, // what the plain rule finds is still found
      { q: "תנך שבת", ids: [] },
    ];
    for (const c of cases) {
      await page.fill("#q", c.q);
      assert.deepEqual(await ids(page), c.ids, c.q);
    }
  });

  test("the focus stays where the person had it across redraws", async () => {
    const hub = fakeHub();
    hub.jobs = [
      { shabbat: { state: "down", done: 1, total: 4, name: "Shabbat Times" } },
      { shabbat: { state: "down", done: 2, total: 4, name: "Shabbat Times" } },
      { shabbat: { state: "done", name: "Shabbat Times" } },
      {},
    ];
    const page = await hubPage(hub);
    const focused = () => page.evaluate(() => [document.activeElement.closest(".card")?.dataset.id, document.activeElement.dataset.a || (document.activeElement.dataset.prog ? "prog" : "")]);
    await card(page, "calc").locator(".star").focus();
    await page.evaluate(() => (window.kept = document.activeElement));
    // The install is started from the keyboard, so the focus moves with the card's controls.
    await card(page, "shabbat").locator('[data-a="inst"]').focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await focused(), ["shabbat", "prog"], "the bar took the install button's place");
    await hub.reach("/api/hub/install", 1);
    await nextAnswer(page, hub, 1);
    assert.deepEqual(await focused(), ["shabbat", "prog"], "a jobs answer keeps the bar");
    await nextAnswer(page, hub, 2);
    hub.list = listAnswer({ installed: { ...listAnswer().installed, shabbat: { version: "1.2.0" } } });
    await nextAnswer(page, hub, 3);
    assert.deepEqual(await focused(), ["shabbat", "run"], "the finished card's open button");
    await hub.reach("/api/hub/list", 2);
    await roundTrip(page);
    assert.deepEqual(await focused(), ["shabbat", "run"], "and after the reload that follows");
    // A favourite taken off on its own tab: the focus goes on to the next card shown.
    await card(page, "calc").locator(".star").click();
    await page.click("#tabs [data-t=fav]");
    assert.deepEqual(await ids(page), ["calc", "kbd"]);
    await card(page, "calc").locator(".star").focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await focused(), ["kbd", "fav"]);
    // A star that stays on the page is the same element after its redraw.
    await page.click("#tabs [data-t=all]");
    await card(page, "gem").locator(".star").focus();
    await page.evaluate(() => (window.kept = document.activeElement));
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => document.activeElement === window.kept && window.kept.isConnected), true);
  });

  test("a long list shows its first cards at once and the rest in order soon after", async () => {
    const list = listAnswer();
    const many = Array.from({ length: 80 }, (_, i) => ({ ...catalog()[3], id: `t${i}`, name: `כלי ${i}`, tags: i % 2 ? ["זוגי"] : [] }));
    list.list = [...catalog(), ...many];
    const hub = fakeHub(list);
    const page = await hubPage(hub);
    assert.equal(await page.textContent("#cnt"), "86 תוכנות וכלים", "the count is the whole list's at once");
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.querySelectorAll("#grid .card").length === 86);
    assert.deepEqual(await ids(page), [...ALL, ...many.map((e) => e.id)]);
    await page.fill("#q", "זוגי");
    assert.deepEqual(await ids(page), many.filter((e, i) => i % 2).map((e) => e.id));
    assert.equal(await page.textContent("#cnt"), "נמצאו 40 מתוך 86");
    await page.fill("#q", "");
    assert.equal((await ids(page)).length, 86);
    // A card of a later batch is drawn again in place like the first ones.
    await card(page, "t70").locator(".star").click();
    assert.equal(await card(page, "t70").locator(".star").textContent(), "★");
    assert.equal((await tabCounts(page))[4], "2");
    // A changed list builds the grid anew; the focused card far down keeps the focus.
    hub.list = { ...list, list: list.list.map((e) => (e.id === "t1" ? { ...e, name: "שם חדש" } : e)), fav: { kbd: true, t70: true } };
    await card(page, "t70").locator(".star").focus();
    await page.evaluate(() => document.getElementById("refresh").dispatchEvent(new MouseEvent("click", { bubbles: true })));
    await hub.reach("/api/hub/list", 2);
    await page.waitForFunction(() => document.querySelector('#grid [data-id="t1"] h2').textContent === "שם חדש");
    assert.deepEqual(await page.evaluate(() => [document.activeElement.closest(".card")?.dataset.id, document.activeElement.dataset.a]), ["t70", "fav"]);
  });

  test("axe finds nothing serious: grid, details, remove question, empty search, forced colours; screenshots", async () => {
    const require = createRequire(import.meta.url);
    const axePath = require.resolve("axe-core/axe.min.js");
    const hub = fakeHub();
    hub.jobs = [{ shabbat: { state: "down", done: 3 * 1048576, total: 8 * 1048576, name: "Shabbat Times" } }];
    // axe runs on timers of its own, so this page keeps the real clock.
    const page = await hubPage(hub, { clock: false });
    const check = async (where) => {
      if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: axePath });
      const found = await page.evaluate(async () => {
        const r = await window.axe.run(document);
        return r.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
      });
      assert.deepEqual(found, [], where);
    };
    await card(page, "shabbat").locator('[data-a="inst"]').click();
    await page.waitForFunction(() => /38%$/.test(document.querySelector('#grid [data-id="shabbat"] .ptext').textContent));
    for (const scheme of ["dark", "light"]) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const [width, height] of [[1400, 900], [800, 600]]) {
        await page.setViewportSize({ width, height });
        await check(`grid at ${width}, ${scheme}`);
        await card(page, "shabbat").scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(artifactsDir(), `hub-installing-${width}x${height}-${scheme}.png`) });
      }
    }
    await page.emulateMedia({ colorScheme: "dark" });
    await page.setViewportSize({ width: 1400, height: 900 });
    await card(page, "luach").locator('[data-a="det"]').click();
    await check("details dialog");
    await page.click('#dActs [data-a="del"]');
    await page.locator("#askDlg").waitFor();
    await check("remove question");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.fill("#q", "אין כזאת");
    await check("empty search");
    await page.fill("#q", "");

    // High contrast: the chosen tab and the gold buttons keep an edge of their own.
    await page.emulateMedia({ forcedColors: "active" });
    await check("forced colours");
    const look = await page.evaluate(() => {
      const edge = (sel) => {
        const st = getComputedStyle(document.querySelector(sel));
        return parseFloat(st.borderTopWidth) >= 2 && st.borderTopStyle !== "none";
      };
      const on = getComputedStyle(document.querySelector("#tabs .on"));
      const off = getComputedStyle(document.querySelector("#tabs [data-t=win]"));
      return {
        forced: matchMedia("(forced-colors: active)").matches,
        tabTold: on.backgroundColor !== off.backgroundColor && on.borderTopWidth !== off.borderTopWidth,
        goldEdge: edge('#grid [data-id="luach"] .btn--gold'),
      };
    });
    assert.deepEqual(look, { forced: true, tabTold: true, goldEdge: true });
    await page.screenshot({ path: path.join(artifactsDir(), "hub-forced-colors.png") });
  });
});

// ---------------------------------------------------------------------------------------
// The real program against the fake maker's site




// The program's own list answer, asked for as the page asks.
async function hubList(program) {
  const r = await fetch(`${ORIGIN}/api/hub/list`, { headers: { "X-Token": program.token } });
  assert.equal(r.status, 200);
  return r.json();
}

// What the program handed to the shell's opener (the xdg-open stand-in writes it down).
async function opened(profile, n) {
  const log = path.join(profile.root, "launched.log");
  let lines = [];
  for (let i = 0; i < 100; i++) {
    lines = fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter((l) => l.startsWith("xdg-open ")) : [];
    if (lines.length >= n) break;
    await sleep(50);
  }
  return lines.map((l) => l.slice("xdg-open ".length));
}

describe("against the real program and the fake site", () => {
  let profile, program, site;
  before(async () => {
    site = await startSite();
    profile = makeProfile();
    seedInstalled(profile);
    program = await startProgram(profile);
    assert.equal((await program.call("/api/accept")).status, 200);
  });
  after(async () => {
    await closePages();
    await program?.stop();
    await site?.stop();
    profile?.remove();
  });

  test("the site's catalog is listed with the installed program and its update", async () => {
    const page = await realPage();
    // The page shows the program's own list, in its order.
    const answer = await hubList(program);
    const listed = answer.list.map((e) => e.id);
    assert.ok(listed.includes("luach-shana") && !listed.includes("quorvi-app"), listed.join(" "));
    assert.deepEqual(await ids(page), listed);
    assert.equal(await page.textContent("#cnt"), `${listed.length} תוכנות וכלים`);
    const win = answer.list.filter((e) => e.windows).length;
    assert.deepEqual(await tabCounts(page), [listed.length, win, listed.length - win, 1, 0].map(String));
    const sections = [...new Set(answer.list.map((e) => e.section).filter(Boolean))].sort();
    assert.deepEqual(await page.$$eval("#sec option", (os) => os.map((o) => o.value)), ["", ...sections]);
    assert.equal(await shown(page, "offline"), false);
    assert.equal(await page.isChecked("#desk"), true);

    // Installed at 2.4.0 while the catalog's version tag says 2.4.1.
    const badges = await texts(card(page, "luach-shana").locator(".badges > *"));
    assert.deepEqual(badges.filter((b) => b !== "חדש!"), ["גרסה 2.4.1", "✓ מותקנת (2.4.0)", "יש עדכון"]);
    assert.equal(await page.textContent("#updN"), "(1)");
    await page.waitForFunction(() => {
      const img = document.querySelector('#grid [data-id="luach-shana"] img');
      return img.complete && img.naturalWidth > 0;
    });
    assert.equal(await card(page, "luach-shana").locator("img").getAttribute("src"), site.url + "assets/qv/icons/luach-shana.svg");
    const emblem = await page.evaluate(() => NO_ICON);
    for (const e of answer.list.filter((x) => !x.icon)) assert.equal(await card(page, e.id).locator("img").getAttribute("src"), emblem, e.id);
    await page.screenshot({ path: path.join(artifactsDir(), "hub-real.png") });
  });

  test("update all brings the installed program to the catalog's version", async () => {
    const page = await realPage();
    await page.click("#updAll");
    await page.waitForFunction(() => /הותקנה/.test(document.getElementById("toastText").textContent), null, { timeout: 30000 });
    assert.equal(await page.textContent("#toastText"), "✓ לוח שנה עברי הותקנה. אפשר לפתוח אותה מכאן, מתפריט התחל ומשולחן העבודה.");
    await page.waitForFunction(() => document.getElementById("updAll").hidden);
    const badges = await texts(card(page, "luach-shana").locator(".badges > *"));
    assert.deepEqual(badges.filter((b) => b !== "חדש!"), ["גרסה 2.4.1", "✓ מותקנת (2.4.1)"]);
    assert.equal(readHub(profile).installed["luach-shana"].version, "2.4.1");
  });

  test("an install shows progress, then the program opens and is removed", async () => {
    const page = await realPage();
    await page.uncheck("#desk");
    const acts = card(page, "machshevon").locator(".acts");
    await acts.locator('[data-a="inst"]').click();
    assert.match(await acts.textContent(), /^מורידים ומתקינים\.\.\. /);
    await page.waitForFunction(() => /הותקנה/.test(document.getElementById("toastText").textContent), null, { timeout: 30000 });
    assert.equal(await page.textContent("#toastText"), "✓ מחשבון ציונים הותקנה. אפשר לפתוח אותה מכאן, מתפריט התחל.");
    await page.waitForFunction(() => document.querySelector('#grid [data-id="machshevon"] [data-a="run"]'));
    assert.deepEqual(await texts(card(page, "machshevon").locator(".badges > *")), ["גרסה 1.3.2", "✓ מותקנת (1.3.2)"]);
    assert.equal((await tabCounts(page))[3], "2");
    const exe = path.join(installDir(profile), "apps", "machshevon", "machshevon.exe");
    assert.equal(fs.readFileSync(exe).subarray(0, 4).toString("latin1"), "\x7fELF", "the Linux build's own kind of program");
    // The record's own members; the hub may keep more of its own beside them (its shortcuts).
    const { version, file, name, desktop } = readHub(profile).installed.machshevon;
    assert.deepEqual({ version, file, name, desktop }, { version: "1.3.2", file: "machshevon.exe", name: "מחשבון ציונים", desktop: false });
    assert.equal(readHub(profile).desktop, false, "the desktop choice is kept");

    // Whatever the program answers to the launch is what the page tells.
    const launched = page.waitForResponse(`${ORIGIN}/api/hub/launch`);
    await card(page, "machshevon").locator('[data-a="run"]').click();
    const answer = await launched;
    const body = await answer.json();
    await page.waitForFunction(() => !document.getElementById("toast").hidden && !/הותקנה/.test(document.getElementById("toastText").textContent));
    if (answer.ok()) assert.deepEqual(await toast(page), { shown: true, bad: false, text: "פותחים את מחשבון ציונים..." });
    else assert.deepEqual(await toast(page), { shown: true, bad: true, text: body.error });

    await card(page, "machshevon").locator('[data-a="det"]').click();
    await page.click('#dActs [data-a="del"]');
    await page.click("#askYes");
    await page.waitForFunction(() => document.getElementById("toastText").textContent === "מחשבון ציונים הוסרה.");
    await page.waitForFunction(() => document.querySelector('#dActs [data-a="inst"]'));
    assert.equal(fs.existsSync(path.dirname(exe)), false);
    assert.equal(readHub(profile).installed.machshevon, undefined);
    await page.keyboard.press("Escape");
    assert.deepEqual(await texts(card(page, "machshevon").locator(".acts button")), ["⬇ התקנה", "פרטים"]);
  });

  test("favourites are kept by the program", async () => {
    let page = await realPage();
    await card(page, "gematria").locator(".star").click();
    for (let i = 0; i < 100 && !readHub(profile).fav?.gematria; i++) await sleep(50);
    assert.equal(readHub(profile).fav.gematria, true);
    page = await realPage();
    assert.equal(await card(page, "gematria").locator(".star").textContent(), "★");
    assert.equal((await tabCounts(page))[4], "1");
    await card(page, "gematria").locator(".star").click();
    for (let i = 0; i < 100 && readHub(profile).fav?.gematria; i++) await sleep(50);
    assert.equal(readHub(profile).fav.gematria, undefined);
  });

  test("site pages, the guide, a browser tool and the programs folder open through the program", async () => {
    const page = await realPage();
    const base = site.url;
    for (const p of ["request", "forum", "#contact", ""]) await page.click(`main .links [data-open="${p}"]`);
    await card(page, "hebrew-keyboard").locator('[data-a="web"]').click();
    await card(page, "tikiyot").locator('[data-a="det"]').click();
    await page.click('#dActs [data-a="guide"]');
    await page.click('#dActs [data-a="page"]');
    await page.keyboard.press("Escape");
    await page.click("#folderBtn");
    const want = [
      base + "request", base + "forum", base + "#contact", base, base + "tools/hebrew-keyboard/",
      base + "guides/tikiyot.html", base + "tool/tikiyot", path.join(installDir(profile), "apps"),
    ];
    // The requests are served side by side, so the openers may start in any order.
    assert.deepEqual((await opened(profile, want.length)).sort(), want.sort());
    assert.equal(await shown(page, "toast"), false);
  });

  test("without the site the cached list shows with its date; with neither, the list fails and retry reads it", async () => {
    let page = await realPage();
    await site.stop();
    site = null;
    try {
      await page.click("#refresh");
      await page.waitForFunction(() => !document.getElementById("offline").hidden, null, { timeout: 30000 });
      const cached = fs.statSync(path.join(profile.env.APPDATA, "QuorviHub", "catalog.json")).mtime;
      const day = await page.evaluate((t) => new Date(t).toLocaleDateString("he-IL", { dateStyle: "short" }), cached.getTime());
      assert.equal(await page.textContent("#offText"), `אין חיבור לאתר כרגע. מוצגת הרשימה האחרונה שנקראה (${day}). התוכנות המותקנות נפתחות כרגיל.`);
      const listed = (await hubList(program)).list.length;
      assert.equal((await ids(page)).length, listed);

      // A profile that never read the list has nothing to fall back on.
      await closePages();
      await program.stop();
      program = null;
      const bare = makeProfile();
      try {
        program = await startProgram(bare);
        await program.call("/api/accept");
        page = await realPage();
        assert.equal(await page.textContent("#grid .fail p"), LIST_FAILED);
        site = await startSite();
        await page.click("#retry");
        await page.waitForFunction((n) => document.querySelectorAll("#grid .card").length === n, listed, { timeout: 30000 });
        assert.equal(await shown(page, "offline"), false);
      } finally {
        await closePages();
        await program?.stop();
        program = null;
        bare.remove();
      }
    } finally {
      site ??= await startSite().catch(() => null);
    }
  });
});
