// What the hub page's tests share: the hub's routes answered by the test, a page on them,
// the small readers of the grid, and the real program's files in a test profile.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openPage, ORIGIN } from "./program.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const FAKESITE = path.resolve(here, "../support/fakesite");
export const SITE = "https://site.test/";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The hub's routes answered from `hub`: list (an answer or {error}), jobs (answers given out
// in turn, the last one kept), fail (path -> error message). Every call is kept in `calls`.
export function fakeHub(list) {
  const hub = { list, jobs: [], fail: {}, calls: [] };
  hub.of = (p) => hub.calls.filter((c) => c.path === p).map((c) => c.body);
  hub.reach = async (p, n) => {
    for (let i = 0; i < 100 && hub.of(p).length < n; i++) await sleep(50);
    return hub.of(p);
  };
  const api = async (route) => {
    const r = route.request();
    const p = new URL(r.url()).pathname;
    hub.calls.push({ path: p, body: JSON.parse(r.postData() || "null") });
    if (hub.fail[p]) return route.fulfill({ status: 400, json: { error: hub.fail[p] } });
    if (p === "/api/hub/list") return route.fulfill({ json: hub.list });
    if (p === "/api/hub/jobs") return route.fulfill({ json: (hub.jobs.length > 1 ? hub.jobs.shift() : hub.jobs[0]) ?? {} });
    return route.fulfill({ json: { ok: true } });
  };
  // Icons come from the site's sample content; anything else there is missing.
  const site = async (route) => {
    const rel = decodeURIComponent(new URL(route.request().url()).pathname).replace(/^\/+/, "");
    const file = path.join(FAKESITE, "content", rel);
    if (rel.endsWith(".svg") && fs.existsSync(file)) await route.fulfill({ body: fs.readFileSync(file), contentType: "image/svg+xml" });
    else await route.fulfill({ status: 404, body: "404 page not found" });
  };
  hub.routes = { [`${ORIGIN}/api/hub/*`]: api, [`${SITE}**`]: site };
  return hub;
}

// The hub page on `hub`'s answers, in a new context kept in `contexts` (or a new page of
// `context`), once its first draw wrote the count line or the list's failure.
export async function hubPage(browser, contexts, hub, { clock = true, context } = {}) {
  let page;
  if (context) {
    page = await context.newPage();
    for (const [pattern, handler] of Object.entries(hub.routes)) await page.route(pattern, handler);
    await page.goto(`${ORIGIN}/`);
  } else {
    const opened = await openPage(browser, { clock, routes: hub.routes });
    contexts.push(opened.context);
    page = opened.page;
  }
  await page.waitForFunction(() => document.getElementById("cnt").textContent !== "" || document.querySelector("#grid .fail"));
  return page;
}

// A request sent before this round trip has reached its route by its end.
export const roundTrip = (page) => page.evaluate(() => Base.api("/api/ping"));
export const ids = (page) => page.$$eval("#grid .card", (cs) => cs.map((c) => c.getAttribute("data-id")));
export const card = (page, id) => page.locator(`#grid .card[data-id="${id}"]`);
export const texts = (locator) => locator.allTextContents();
export const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden, id);

// Moves the fake clock to the next jobs answer and waits until the page has drawn it.
export async function nextAnswer(page, hub, n) {
  await roundTrip(page);
  await page.clock.runFor(n === 1 ? 300 : 500);
  await hub.reach("/api/hub/jobs", n);
  await roundTrip(page);
}

export const installDir = (profile) => path.join(profile.env.LOCALAPPDATA, "Programs", "Quorvi");
export const appDir = (profile, id) => path.join(installDir(profile), "apps", id);
export const hubFile = (profile) => path.join(profile.env.APPDATA, "QuorviHub", "hub.json");
export const readHub = (profile) => JSON.parse(fs.readFileSync(hubFile(profile), "utf8"));

// A program installed before, one version behind the fake site's catalog.
export function seedInstalled(profile) {
  const dir = appDir(profile, "luach-shana");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "luach-shana.exe"), "MZ old copy");
  fs.mkdirSync(path.dirname(hubFile(profile)), { recursive: true });
  const installed = { "luach-shana": { version: "2.4.0", file: "luach-shana.exe", name: "לוח שנה עברי", at: "2025-01-01", desktop: false } };
  fs.writeFileSync(hubFile(profile), JSON.stringify({ installed, desktop: true, fav: {} }, null, 1));
}

// The real program's hub page, once its list came. The site's icons come with a throwaway
// certificate, which the page's browser is told to accept.
export async function realPage(browser, contexts) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: "he-IL", ignoreHTTPSErrors: true });
  contexts.push(context);
  const page = await context.newPage();
  const listed = page.waitForResponse(`${ORIGIN}/api/hub/list`, { timeout: 30000 });
  await page.goto(`${ORIGIN}/`);
  await listed;
  await page.waitForFunction(() => document.getElementById("busy").hidden);
  return page;
}
