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

const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
const probe = spawnSync("unshare", ["-n", "sh", "-c", "ip link set lo up"], { stdio: "ignore" });
let r;
if (probe.status === 0) {
  // The fixed ports lie in Linux's range for outgoing connections: reserved in the private
  // loopback, so that no client socket (or its TIME_WAIT) holds one when a test binds it.
  const reserve = "{ { echo 47923,47960-47969 >/proc/sys/net/ipv4/ip_local_reserved_ports; } 2>/dev/null || true; }";
  r = spawnSync("unshare", ["-n", "sh", "-c", `ip link set lo up && ${reserve} && exec ${testCmd.map(quote).join(" ")}`], {
    cwd: here,
    stdio: "inherit",
  });
} else {
  r = spawnSync(testCmd[0], testCmd.slice(1), { cwd: here, stdio: "inherit" });
}
process.exit(r.status ?? 1);
