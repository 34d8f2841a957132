// Runs the page tests. The program listens on a fixed port, so where the system allows
// it (root, util-linux, iproute2) the run gets a network namespace of its own and never
// meets another instance or another suite on that port; elsewhere it runs as it is
// and a taken port fails the tests with a clear message.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
// Arguments naming test files pick those files; any others go to node's test runner.
const args = process.argv.slice(2);
const picked = args.filter((a) => a.endsWith(".test.mjs"));
const files = picked.length ? picked : fs.readdirSync(here).filter((f) => f.endsWith(".test.mjs")).sort();
const options = args.filter((a) => !a.endsWith(".test.mjs"));
const testCmd = [process.execPath, "--test", "--test-concurrency=1", ...options, ...files];

// On a loopback of its own where the system allows it (scripts/private-loopback, which
// also keeps the fixed ports from outgoing connections), else as it is.
const loopback = path.join(here, "..", "..", "scripts", "private-loopback");
const r = spawnSync(loopback, testCmd, { cwd: here, stdio: "inherit" });
process.exit(r.status ?? 1);
