// Start-up on a Linux machine with no browser and nothing to open addresses with: the
// program says where it can be opened, on standard error and in its message box.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { makeProfile, ORIGIN, programPath } from "./program.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MESSAGE = `לא נמצא דפדפן לפתיחת התוכנה. אפשר לפתוח אותה בדפדפן בכתובת: ${ORIGIN}/`;

test("without a browser or an opener the program tells where to open it, and serves there", async () => {
  const profile = makeProfile();
  const installed = path.join(profile.env.LOCALAPPDATA, "Programs", "Quorvi", "Quorvi.exe");
  fs.mkdirSync(path.dirname(installed), { recursive: true });
  fs.copyFileSync(programPath(), installed);
  fs.chmodSync(installed, 0o755);
  // The search path holds only a message box that writes down its arguments (with
  // the shell's own commands, since nothing else is on the path).
  const bin = path.join(profile.root, "only-zenity");
  fs.mkdirSync(bin);
  const boxLog = path.join(profile.root, "zenity.log");
  fs.writeFileSync(path.join(bin, "zenity"), `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> '${boxLog}'\n`, { mode: 0o755 });
  const child = spawn(installed, [], {
    env: { ...profile.env, PATH: bin, DISPLAY: ":99" },
    cwd: profile.root,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => child.once("exit", r));
  try {
    for (let i = 0; i < 200 && !stderr.includes(MESSAGE); i++) await sleep(50);
    assert.ok(stderr.includes(`Velmaro: ${MESSAGE}\n`), stderr);
    for (let i = 0; i < 100 && !fs.existsSync(boxLog); i++) await sleep(50);
    assert.deepEqual(fs.readFileSync(boxLog, "utf8").split("\n").filter(Boolean), ["--info", "--title=Velmaro", `--text=${MESSAGE}`, "--no-markup"]);
    // The address given is where the program serves its page.
    const page = await fetch(`${ORIGIN}/`).then((r) => r.text());
    assert.match(page, /data-app="QuorviHub"/);
    const token = page.match(/var TOKEN = "([0-9a-f]+)"/)[1];
    await fetch(`${ORIGIN}/api/quit`, { method: "POST", headers: { "X-Token": token }, body: "{}" });
    const done = await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]);
    assert.ok(done, "the program ends when asked");
  } finally {
    child.kill("SIGKILL");
    profile.remove();
  }
});
