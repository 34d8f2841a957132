#!/usr/bin/env node
// A minimised program window keeps the program alive.
//
// A browser holds back the timers of a hidden page: after a while they wake once a
// minute, longer than the program's 45 s idle exit. This runs the real program, opens
// its page in plain Chromium in application mode under Xvfb with a window manager,
// minimises the window with xdotool and watches the keep-alive calls for three
// minutes: their gaps must stay at about 5 s, and the program must still serve at the
// end. The window gets none of the program's own flags, so what keeps the calls
// coming is the page itself.
//
// Playwright cannot show this: its launch flags switch the throttling off, and
// attaching over the debugging protocol makes the page visible again. So the page is
// reached through a small proxy here that logs each /alive and adds one line to the
// page that reports its visibility.
//
// Usage: node tests/minimised/run.mjs [program]   (default: build/linux-asan/quorvi)
// It uses the program's fixed port: run it on a loopback of its own (unshare -n).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const PORT = 47923; // the program's own
const MINIMISED_MS = Number(process.env.QUORVI_MINIMISED_MS || 180000);
const ALIVE_MS = 5000;
const GAP_LIMIT_MS = 7500; // a 5 s beat with room for a busy machine; a throttled one is 60 s

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const stamp = () => `${((Date.now() - started) / 1000).toFixed(1).padStart(6)} s`;
const say = (text) => console.log(`minimised: ${stamp()} ${text}`);

const children = [];
let root = "";
function cleanup() {
  for (const c of children.reverse()) {
    try {
      process.kill(-c.pid, "SIGKILL"); // each child leads a process group of its own
    } catch {
      try {
        c.kill("SIGKILL");
      } catch {}
    }
  }
  if (root) fs.rmSync(root, { recursive: true, force: true });
}
function fail(text) {
  console.error(`minimised: FAILED: ${text}`);
  for (const [name, file] of logs) {
    try {
      const t = fs.readFileSync(file, "utf8").trim();
      if (t) console.error(`--- ${name} (last lines)\n${t.split("\n").slice(-15).join("\n")}`);
    } catch {}
  }
  cleanup();
  process.exit(1);
}
process.on("SIGINT", () => fail("interrupted"));
process.on("SIGTERM", () => fail("terminated"));

const logs = [];
function start(name, program, args, env, extra = {}) {
  const file = path.join(root, `${name}.log`);
  logs.push([name, file]);
  const out = fs.openSync(file, "a");
  const c = spawn(program, args, { env, stdio: extra.stdio || ["ignore", out, out], detached: true });
  c.on("error", (e) => fail(`${name} did not start: ${e.message}`));
  children.push(c);
  return c;
}

function need(tool) {
  try {
    return execFileSync("sh", ["-c", `command -v ${tool}`], { encoding: "utf8" }).trim();
  } catch {
    fail(`${tool} is not installed (scripts/setup installs it)`);
  }
}

function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once("error", () => resolve(false));
    s.listen(port, "127.0.0.1", () => s.close(() => resolve(true)));
  });
}

async function status(url) {
  try {
    const r = await fetch(url, { cache: "no-store" });
    await r.arrayBuffer();
    return r.status;
  } catch {
    return 0;
  }
}

async function until(what, test, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await test()) return;
    await sleep(100);
  }
  fail(`${what} did not happen within ${ms / 1000} s`);
}

// --- the program ------------------------------------------------------------------
const exe = path.resolve(process.argv[2] || process.env.QUORVI_EXE || path.join(repo, "build/linux-asan/quorvi"));
if (!fs.existsSync(exe)) fail(`no program at ${exe}: build linux-asan first`);
for (const t of ["Xvfb", "openbox", "xdotool", "chromium"]) need(t);
if (!(await portFree(PORT))) fail(`port ${PORT} is taken: run this on a loopback of its own (unshare -n)`);

root = fs.mkdtempSync(path.join(os.tmpdir(), "quorvi-minimised-"));
const dir = (name) => {
  const p = path.join(root, name);
  fs.mkdirSync(p, { recursive: true });
  return p;
};
const home = dir("home");
dir("home/Desktop");
dir("home/Documents");
const profileEnv = {
  HOME: home,
  USERPROFILE: home,
  XDG_CONFIG_HOME: dir("xdg-config"),
  XDG_DATA_HOME: dir("xdg-data"),
  XDG_CACHE_HOME: dir("xdg-cache"),
  XDG_RUNTIME_DIR: dir("xdg-runtime"),
  APPDATA: dir("appdata"),
  LOCALAPPDATA: dir("localappdata"),
  TMPDIR: dir("tmp"),
  LANG: "C.UTF-8",
};
// The program would open a window of its own, with its own flags: stubs take its
// launches, and the test opens the window itself.
const stubs = dir("stubs");
for (const name of ["microsoft-edge", "msedge", "chromium", "google-chrome", "xdg-open", "zenity"]) {
  fs.writeFileSync(path.join(stubs, name), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
}
// Started as the installed copy, which serves itself instead of installing itself.
const installed = path.join(profileEnv.LOCALAPPDATA, "Programs", "Quorvi", "Quorvi.exe");
fs.mkdirSync(path.dirname(installed), { recursive: true });
fs.copyFileSync(exe, installed);
fs.chmodSync(installed, 0o755);
const program = start("program", installed, [], { ...process.env, ...profileEnv, PATH: `${stubs}:${process.env.PATH}` });
let programEnded = false;
program.on("exit", () => (programEnded = true));
await until("the program serving", async () => (await status(`http://127.0.0.1:${PORT}/alive`)) === 204, 30000);
say(`the program serves on 127.0.0.1:${PORT}`);

// --- the proxy that watches the page ----------------------------------------------
const alive = []; // times of /alive calls
const visibility = []; // [time, state] reported by the page
const REPORTER =
  "<script>(function(){function r(){fetch('/_vis?'+document.visibilityState,{cache:'no-store'}).catch(function(){});}" +
  "document.addEventListener('visibilitychange',r);r();})();</script>";
const proxy = http.createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  if (url.pathname === "/_vis") {
    visibility.push([Date.now(), url.search.slice(1)]);
    say(`page is ${url.search.slice(1)}`);
    res.writeHead(204).end();
    return;
  }
  if (url.pathname === "/alive") alive.push(Date.now());
  const headers = { ...req.headers, host: `127.0.0.1:${PORT}` }; // the program's Host guard
  const up = http.request({ host: "127.0.0.1", port: PORT, method: req.method, path: req.url, headers }, (ans) => {
    const isPage = url.pathname === "/" && /text\/html/.test(ans.headers["content-type"] || "");
    if (!isPage) {
      res.writeHead(ans.statusCode, ans.headers);
      ans.pipe(res);
      return;
    }
    const parts = [];
    ans.on("data", (d) => parts.push(d));
    ans.on("end", () => {
      const page = Buffer.concat(parts).toString("utf8").replace("</body>", `${REPORTER}</body>`);
      const h = { ...ans.headers, "content-length": Buffer.byteLength(page) };
      delete h["transfer-encoding"];
      res.writeHead(ans.statusCode, h).end(page);
    });
  });
  up.on("error", () => res.writeHead(502).end());
  req.pipe(up);
});
await new Promise((r) => proxy.listen(0, "127.0.0.1", r));
const pageURL = `http://127.0.0.1:${proxy.address().port}/`;

// --- a display, a window manager and the window -------------------------------------
const xvfb = start("xvfb", "Xvfb", ["-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten", "tcp"], process.env, {
  stdio: ["ignore", "ignore", "ignore", "pipe"],
});
const display = await new Promise((resolve) => {
  let text = "";
  xvfb.stdio[3].on("data", (d) => {
    text += d;
    if (text.includes("\n")) resolve(`:${text.trim()}`);
  });
  setTimeout(() => resolve(""), 15000);
});
if (!display) fail("Xvfb did not start");
const xEnv = { ...process.env, ...profileEnv, DISPLAY: display };
start("openbox", "openbox", ["--sm-disable"], xEnv);
await sleep(1500); // the window manager takes the screen before the window maps
const chromeArgs = [
  `--app=${pageURL}`,
  `--user-data-dir=${dir("chromium")}`,
  "--no-first-run",
  "--no-default-browser-check",
  "--disable-gpu",
  "--password-store=basic",
  "--window-size=1000,700",
];
if (process.getuid && process.getuid() === 0) chromeArgs.unshift("--no-sandbox"); // CI runs as root
start("chromium", "chromium", chromeArgs, xEnv);
await until("the page loading visible", () => visibility.some(([, s]) => s === "visible"), 60000);
await until("the first keep-alive call", () => alive.length > 0, 15000);

const xdotool = (...args) => {
  try {
    return execFileSync("xdotool", args, { env: xEnv, encoding: "utf8", timeout: 20000 }).trim();
  } catch (e) {
    return "";
  }
};
const windows = xdotool("search", "--sync", "--onlyvisible", "--class", "chromium").split("\n").filter(Boolean);
if (!windows.length) fail("no Chromium window found");
for (const w of windows) xdotool("windowminimize", w);
say(`minimised ${windows.length} window(s) with xdotool`);
await until("the page reporting itself hidden", () => visibility.some(([, s]) => s === "hidden"), 20000);
const hiddenAt = visibility.find(([, s]) => s === "hidden")[0];

// --- three minutes minimised ------------------------------------------------------
while (Date.now() - hiddenAt < MINIMISED_MS) {
  if (programEnded) break;
  await sleep(1000);
}
const endAt = Date.now();
const serving = !programEnded && (await status(`http://127.0.0.1:${PORT}/alive`)) === 204;
const pageServed = (await status(pageURL)) === 200;

// The gaps between calls while hidden, counting from the moment the page went hidden.
const during = alive.filter((t) => t > hiddenAt && t <= endAt);
const marks = [hiddenAt, ...during, endAt];
const gaps = [];
for (let i = 1; i < marks.length; i++) gaps.push(marks[i] - marks[i - 1]);
const callGaps = gaps.slice(1, -1); // between two calls
const fmt = (ms) => (ms / 1000).toFixed(1);
say(`minimised for ${fmt(endAt - hiddenAt)} s: ${during.length} keep-alive calls`);
say(`gaps between calls (s): ${callGaps.map(fmt).join(" ")}`);
if (callGaps.length) {
  say(`gap min ${fmt(Math.min(...callGaps))} s, max ${fmt(Math.max(...callGaps))} s; ` +
    `first call ${fmt(gaps[0])} s after hiding, last ${fmt(gaps[gaps.length - 1])} s before the end`);
}
const shownAgain = visibility.filter(([t, s]) => t > hiddenAt && t <= endAt && s !== "hidden");

const problems = [];
if (shownAgain.length) problems.push(`the page became ${shownAgain[0][1]} again while minimised`);
if (Math.max(...gaps) > GAP_LIMIT_MS) problems.push(`a gap of ${fmt(Math.max(...gaps))} s (limit ${fmt(GAP_LIMIT_MS)} s)`);
if (during.length < Math.floor((endAt - hiddenAt) / ALIVE_MS) - 2) problems.push(`only ${during.length} calls`);
if (!serving) problems.push(programEnded ? "the program ended" : "the program no longer answers");
if (!pageServed) problems.push("the page is not served any more");
if (problems.length) fail(problems.join("; "));
say(`the program still serves after ${fmt(endAt - hiddenAt)} s minimised: passed`);
cleanup();
process.exit(0);
