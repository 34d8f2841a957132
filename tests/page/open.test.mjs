// Opening an installed program for real: the Linux build against the fake site, whose
// downloads are the build's own small test programs (tests/apps). A program installed
// from its card starts from the install-finished message and from its card, and the
// desktop entries written for it start it too.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactsDir, launchBrowser, makeProfile, ORIGIN, startProgram, startSite } from "./program.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const ID = "tikiyot";
const NAME = "סדרן תיקיות";

// The start marker of the test program (tests/apps/README.md), once it is there.
async function started(ctl, timeout = 15000) {
  const file = path.join(ctl, `${ID}.started`);
  for (let waited = 0; waited < timeout && !fs.existsSync(file); waited += 50) await sleep(50);
  assert.ok(fs.existsSync(file), `${ID} did not start`);
  return Object.fromEntries(fs.readFileSync(file, "utf8").trim().split("\n").map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
}

// Tells the running copy to end, waits for it, and clears the markers for the next start.
async function stopped(ctl) {
  fs.writeFileSync(path.join(ctl, `${ID}.stop`), "");
  const ended = path.join(ctl, `${ID}.ended`);
  for (let i = 0; i < 100 && !fs.existsSync(ended); i++) await sleep(50);
  assert.ok(fs.existsSync(ended), `${ID} did not end when told`);
  for (const f of fs.readdirSync(ctl)) fs.rmSync(path.join(ctl, f));
}

// A desktop entry's value unescaped, then its Exec line split into arguments by the
// entry's own quoting; field codes are dropped and "%%" is a percent sign.
function entryValue(text, key) {
  const line = text.split("\n").find((l) => l.startsWith(`${key}=`));
  if (line === undefined) return undefined;
  return line.slice(key.length + 1).replace(/\\(.)/g, (_, c) => ({ s: " ", n: "\n", t: "\t", r: "\r" })[c] ?? c);
}
function execArguments(exec) {
  const args = [];
  let cur = null;
  for (let i = 0; i < exec.length; i++) {
    const c = exec[i];
    if (c === '"') {
      cur ??= "";
      for (i++; i < exec.length && exec[i] !== '"'; i++) cur += exec[i] === "\\" && i + 1 < exec.length ? exec[++i] : exec[i];
    } else if (c === " ") {
      if (cur !== null) args.push(cur);
      cur = null;
    } else if (c === "%") {
      const next = exec[++i];
      if (next === "%") cur = (cur ?? "") + "%";
    } else cur = (cur ?? "") + c;
  }
  if (cur !== null) args.push(cur);
  return args;
}

describe("an installed program opens", () => {
  let site, profile, program, browser, ctl;
  before(async () => {
    site = await startSite();
    profile = makeProfile();
    // A profile folder with a space and Hebrew in its name, so the entries' quoting counts.
    profile.env.LOCALAPPDATA = path.join(profile.root, "local app נתונים");
    fs.mkdirSync(profile.env.LOCALAPPDATA, { recursive: true });
    // The hub hands its environment to what it starts: the test program reports there.
    ctl = path.join(profile.root, "testapp");
    profile.env.QV_TESTAPP_DIR = ctl;
    program = await startProgram(profile);
    assert.equal((await program.call("/api/accept")).status, 200);
    browser = await launchBrowser(profile);
  });
  after(async () => {
    if (ctl) fs.mkdirSync(ctl, { recursive: true }), fs.writeFileSync(path.join(ctl, "stop"), "");
    await browser?.close();
    await program?.stop();
    await site?.stop();
    await sleep(300);
    profile?.remove();
  });

  test("from the install-finished message, from its card and from its desktop entries", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: "he-IL", ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const listed = page.waitForResponse(`${ORIGIN}/api/hub/list`, { timeout: 30000 });
    await page.goto(`${ORIGIN}/`);
    await listed;
    await page.waitForFunction(() => document.getElementById("busy").hidden);
    const card = page.locator(`#grid [data-id="${ID}"]`);
    await page.check("#desk");

    await card.locator('[data-a="inst"]').click();
    await page.waitForFunction(() => /הותקנה/.test(document.getElementById("toastText").textContent), null, { timeout: 30000 });
    assert.equal(await page.textContent("#toastText"), `✓ ${NAME} הותקנה. אפשר לפתוח אותה מכאן, מתפריט התחל ומשולחן העבודה.`);
    const exe = path.join(profile.env.LOCALAPPDATA, "Programs", "Quorvi", "apps", ID, `${ID}.exe`);
    assert.ok(fs.readFileSync(exe).equals(fs.readFileSync(path.join(site.content, "downloads", `${ID}.exe`))), "the installed file is the site's program");
    assert.equal(fs.readFileSync(exe).subarray(0, 4).toString("latin1"), "\x7fELF", "a Linux program");
    assert.equal(fs.statSync(exe).mode & 0o111, 0o111, "it may be started");

    // The message's own open button.
    await page.click("#toastBtns button");
    let run = await started(ctl);
    assert.equal(run.exe, exe);
    assert.equal(run.cwd, path.dirname(exe), "it runs in its own folder");
    await page.waitForFunction((n) => document.getElementById("toastText").textContent === `פותחים את ${n}...`, NAME);
    assert.equal(await page.evaluate(() => document.getElementById("toast").classList.contains("bad")), false);
    await page.screenshot({ path: path.join(artifactsDir(), "open-started.png") });
    await stopped(ctl);

    // The card's open button, now that it is installed.
    await card.locator('[data-a="run"]').click();
    run = await started(ctl);
    assert.equal(run.exe, exe);
    await page.waitForFunction((n) => document.getElementById("toastText").textContent === `פותחים את ${n}...`, NAME);
    await stopped(ctl);
    await context.close();

    // Both desktop entries start it as a desktop would: Exec in the folder of Path.
    const entries = [
      path.join(profile.env.XDG_DATA_HOME, "applications", "Velmaro", `${NAME}.desktop`),
      path.join(profile.env.HOME, "Desktop", `${NAME}.desktop`),
    ];
    for (const entry of entries) {
      const text = fs.readFileSync(entry, "utf8");
      const args = execArguments(entryValue(text, "Exec"));
      assert.deepEqual(args, [exe], entry);
      assert.equal(entryValue(text, "Path"), path.dirname(exe), entry);
      const child = spawn(args[0], args.slice(1), { cwd: entryValue(text, "Path"), env: profile.env, stdio: "ignore" });
      run = await started(ctl);
      assert.equal(run.exe, exe, entry);
      assert.equal(run.cwd, path.dirname(exe), entry);
      await stopped(ctl);
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
    }
  });
});
