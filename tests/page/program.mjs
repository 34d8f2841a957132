// Starting the real program in a throwaway profile and opening its page in Chromium.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");

export const PORT = 47923;
export const ORIGIN = `http://127.0.0.1:${PORT}`;

// QUORVI_EXE wins; otherwise the newest Linux build in the tree.
export function programPath() {
  if (process.env.QUORVI_EXE) return path.resolve(process.env.QUORVI_EXE);
  const found = ["linux-asan", "linux-debug", "linux-release"]
    .map((b) => path.join(repo, "build", b, "quorvi"))
    .filter((p) => fs.existsSync(p))
    .sort((a, b) => fs.statSync(b).mtimeMs - fs.statSync(a).mtimeMs);
  if (!found.length) throw new Error("no built program: build a Linux preset or set QUORVI_EXE");
  return found[0];
}

// Screenshots go beside the program they were taken of.
export function artifactsDir() {
  const dir = process.env.QUORVI_ARTIFACTS || path.join(path.dirname(programPath()), "page-artifacts");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function chromiumPath() {
  if (process.env.QUORVI_CHROMIUM) return process.env.QUORVI_CHROMIUM;
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  } catch {
    throw new Error("chromium is not on PATH (Debian package chromium)");
  }
}

// Launchers the program may start (browser window, default browser, message box)
// are replaced by stubs that only write down how they were called.
const STUBS = ["microsoft-edge", "msedge", "chromium", "google-chrome", "xdg-open", "zenity"];

export function makeProfile() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "quorvi-page-"));
  const sub = (name) => {
    const p = path.join(root, name);
    fs.mkdirSync(p, { recursive: true });
    return p;
  };
  const home = sub("home");
  sub("home/Desktop");
  sub("home/Documents");
  const tmp = sub("tmp");
  const bin = sub("bin");
  const log = path.join(root, "launched.log");
  for (const name of STUBS) {
    fs.writeFileSync(path.join(bin, name), `#!/bin/sh\necho "$(basename "$0") $*" >> '${log}'\n`, { mode: 0o755 });
  }
  const env = {
    PATH: `${bin}:${process.env.PATH}`,
    HOME: home,
    USERPROFILE: home,
    XDG_CONFIG_HOME: sub("xdg-config"),
    XDG_DATA_HOME: sub("xdg-data"),
    XDG_CACHE_HOME: sub("xdg-cache"),
    XDG_STATE_HOME: sub("xdg-state"),
    XDG_RUNTIME_DIR: sub("xdg-runtime"),
    APPDATA: sub("appdata"),
    LOCALAPPDATA: sub("localappdata"),
    TMPDIR: tmp,
    TEMP: tmp,
    TMP: tmp,
    LANG: "C.UTF-8",
  };
  return { root, env, remove: () => fs.rmSync(root, { recursive: true, force: true }) };
}

function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once("error", () => resolve(false));
    s.listen(port, "127.0.0.1", () => s.close(() => resolve(true)));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function answers() {
  try {
    const r = await fetch(`${ORIGIN}/alive`);
    return r.status === 204;
  } catch {
    return false;
  }
}

// Starts the program in the profile and waits until it serves its page.
export async function startProgram(profile) {
  if (!(await portFree(PORT))) {
    throw new Error(`port ${PORT} is taken by another process; run the page tests through run.mjs`);
  }
  // Started as the installed copy, which serves itself instead of handing over to one.
  const installed = path.join(profile.env.LOCALAPPDATA, "Programs", "Quorvi", "Quorvi.exe");
  if (!fs.existsSync(installed)) {
    fs.mkdirSync(path.dirname(installed), { recursive: true });
    fs.copyFileSync(programPath(), installed);
    fs.chmodSync(installed, 0o755);
  }
  const child = spawn(installed, [], { env: profile.env, cwd: profile.root, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => child.once("exit", r));
  for (let i = 0; i < 200 && !(await answers()); i++) await sleep(50);
  const page = await fetch(`${ORIGIN}/`).then((r) => r.text());
  const m = page.match(/var TOKEN = "([0-9a-f]+)"/);
  if (!m) throw new Error(`the program did not serve its page\n${stderr}`);
  const token = m[1];
  return {
    token,
    exited,
    // A call to the program's interface with the page token, from outside the page.
    async call(apiPath, body) {
      const r = await fetch(`${ORIGIN}${apiPath}`, { method: "POST", headers: { "X-Token": token }, body: JSON.stringify(body ?? {}) });
      return { status: r.status, body: await r.json().catch(() => null) };
    },
    // Ends the program the way a later start does, and waits until the port is free.
    async stop() {
      await fetch(`${ORIGIN}/api/quit`, { method: "POST", headers: { "X-Token": token }, body: "{}" }).catch(() => {});
      const done = await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]);
      if (!done) child.kill("SIGKILL");
      for (let i = 0; i < 100 && !(await portFree(PORT)); i++) await sleep(50);
    },
  };
}

export async function launchBrowser(profile) {
  return chromium.launch({ executablePath: chromiumPath(), env: profile.env, headless: true });
}

const CLOCK_START = new Date("2025-03-02T09:00:00").getTime();

// A fresh page in its own context. routes: {pattern: handler} set before the page loads;
// state: an answer for /api/state instead of the program's own. With clock true the
// page's timers are fake: the state answer is held back until the clock is paused,
// so every timer the page sets from then on runs only when the test moves the clock.
export async function openPage(browser, { clock = false, state, routes = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, locale: "he-IL" });
  const page = await context.newPage();
  for (const [pattern, handler] of Object.entries(routes)) await page.route(pattern, handler);
  let release = () => {};
  const held = new Promise((r) => (release = r));
  if (clock || state) {
    await page.route(`${ORIGIN}/api/state`, async (route) => {
      if (clock) await held;
      if (state) await route.fulfill({ json: state });
      else await route.continue();
    });
  }
  if (clock) await page.clock.install({ time: CLOCK_START });
  const answered = page.waitForResponse(`${ORIGIN}/api/state`);
  await page.goto(`${ORIGIN}/`);
  if (clock) {
    await page.clock.pauseAt(CLOCK_START + 60000);
    release();
  }
  await answered;
  return { context, page };
}

// Answers every request to the path with {"ok":true} and keeps the bodies sent.
// The list fills in after the page has sent: reach(n) waits until n have come.
export async function record(page, apiPath) {
  const bodies = [];
  bodies.reach = async (n) => {
    for (let i = 0; i < 100 && bodies.length < n; i++) await sleep(50);
    return [...bodies];
  };
  await page.route(`${ORIGIN}${apiPath}`, async (route) => {
    bodies.push(JSON.parse(route.request().postData() || "null"));
    await route.fulfill({ json: { ok: true } });
  });
  return bodies;
}

// One browser for a test file, launched before its tests and closed after them; the
// page contexts its tests put in `contexts` are closed by closePages between cases.
export function browserForFile() {
  const shared = { profile: null, browser: null, contexts: [] };
  shared.closePages = async () => {
    while (shared.contexts.length) await shared.contexts.pop().close();
  };
  before(async () => {
    shared.profile = makeProfile();
    shared.browser = await launchBrowser(shared.profile);
  });
  after(async () => {
    await shared.browser?.close();
    shared.profile?.remove();
  });
  return shared;
}

// A program of its own for the describe block this is called in, with its terms
// accepted; before it ends, the pages the block opened are closed by `closePages`.
export function acceptedProgramForBlock(closePages) {
  const held = { profile: null, program: null };
  before(async () => {
    held.profile = makeProfile();
    held.program = await startProgram(held.profile);
    assert.equal((await held.program.call("/api/accept")).status, 200);
  });
  after(async () => {
    await closePages();
    await held.program?.stop();
    held.profile?.remove();
  });
  return held;
}

// One program and one browser for a test file: started before its tests, ended after
// them together with the page contexts the tests put in `contexts`.
export function programForFile() {
  const suite = { profile: null, program: null, browser: null, contexts: [] };
  before(async () => {
    suite.profile = makeProfile();
    suite.program = await startProgram(suite.profile);
    suite.browser = await launchBrowser(suite.profile);
  });
  after(async () => {
    for (const c of suite.contexts) await c.close();
    await suite.browser?.close();
    await suite.program?.stop();
    suite.profile?.remove();
  });
  return suite;
}

const FAKESITE = path.resolve(here, "../support/fakesite");
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The site address and the CA folder that the program was built with, from its build folder.
export function builtSite() {
  const cache = path.join(path.dirname(programPath()), "CMakeCache.txt");
  const text = fs.readFileSync(cache, "utf8");
  const get = (key) => (text.match(new RegExp(`^${key}:[A-Z]+=(.*)$`, "m")) || [])[1] || "";
  const url = get("QUORVI_SITE_URL");
  const ca = get("QUORVI_SITE_CA");
  if (!/^https:\/\/127\.0\.0\.1:[0-9]+\/$/.test(url) || !ca) throw new Error(`${cache}: the build does not use the local fake site`);
  return { url, caDir: path.dirname(ca) };
}

// Starts the fake maker's site on the build's port. Its certificates stay where the build
// trusts them (made there if missing); the site runs from a folder of its own, beside any
// other, and serves the build's content (its own kind of test programs among it).
export async function startSite() {
  const { url, caDir } = builtSite();
  execFileSync("bash", [path.join(FAKESITE, "make-ca.sh"), caDir], { stdio: "ignore" });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorvi-site-"));
  for (const f of fs.readdirSync(caDir)) if (/\.(pem|key)$/.test(f)) fs.copyFileSync(path.join(caDir, f), path.join(dir, f));
  const content = path.join(caDir, "content");
  const args = [path.join(FAKESITE, "server.js"), "--port", new URL(url).port, "--dir", dir, "--content", content];
  const child = spawn(process.execPath, args, { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => child.once("exit", r));
  for (let i = 0; i < 100 && !fs.existsSync(path.join(dir, "listeners.json")) && child.exitCode === null; i++) await pause(50);
  if (!fs.existsSync(path.join(dir, "listeners.json"))) {
    child.kill("SIGKILL");
    throw new Error(`the fake site did not start\n${stderr}`);
  }
  return {
    url,
    content,
    // Changes what the site serves for a path (undone with no switches).
    async serve(sitePath, switches) {
      const q = new URLSearchParams({ path: sitePath, ...(switches ? { as: sitePath, f: switches } : {}) });
      execFileSync("curl", ["-skf", `${url}_ctl/serve?${q}`], { stdio: "ignore" });
    },
    async stop() {
      child.kill("SIGTERM");
      await Promise.race([exited, pause(3000)]);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
