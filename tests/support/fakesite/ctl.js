#!/usr/bin/env node
// Starts and stops the fake site in the background, for test fixtures and the demo.
//
//   node ctl.js start --dir DIR --port N [--content DIR]...
//   node ctl.js stop --dir DIR
//
// start stops a site that an earlier run left behind (DIR/site.pid), makes the
// certificates (make-ca.sh), starts server.js detached with its output in DIR/site.log,
// and returns once it listens. stop ends the site named by DIR/site.pid.
'use strict';

const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

function fail(message) {
  console.error(`fakesite: ${message}`);
  process.exit(1);
}

const [command, ...rest] = process.argv.slice(2);
const opts = { dir: '', port: '', content: [] };
for (let i = 0; i < rest.length; ++i) {
  const a = rest[i];
  if (i + 1 >= rest.length) fail(`${a} needs a value`);
  if (a === '--dir') opts.dir = rest[++i];
  else if (a === '--port') opts.port = rest[++i];
  else if (a === '--content') opts.content.push(rest[++i]);
  else fail(`unknown argument ${a}`);
}
if (!opts.dir) fail('--dir DIR is required');
const dir = path.resolve(opts.dir);
const pidFile = path.join(dir, 'site.pid');
const listenersFile = path.join(dir, 'listeners.json');
const logFile = path.join(dir, 'site.log');
const serverJs = path.join(__dirname, 'server.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// Only a process that is really our server: a pid in an old file may have been reused.
function isOurServer(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(serverJs);
  } catch {
    return false;
  }
}

async function stopRecorded() {
  let pid = 0;
  try {
    pid = Number(fs.readFileSync(pidFile, 'utf8').trim());
  } catch {
    return;
  }
  if (pid > 0 && alive(pid) && isOurServer(pid)) {
    process.kill(pid, 'SIGTERM');
    for (let i = 0; i < 50 && alive(pid); ++i) await sleep(100);
    if (alive(pid) && isOurServer(pid)) {
      process.kill(pid, 'SIGKILL');
      for (let i = 0; i < 20 && alive(pid); ++i) await sleep(100);
    }
    console.log(`fakesite: stopped pid ${pid}`);
  }
  fs.rmSync(pidFile, { force: true });
  fs.rmSync(listenersFile, { force: true });
}

async function start() {
  if (!/^[0-9]+$/.test(opts.port)) fail('--port N is required');
  fs.mkdirSync(dir, { recursive: true });
  await stopRecorded();
  try {
    execFileSync('bash', [path.join(__dirname, 'make-ca.sh'), dir], { stdio: 'inherit' });
  } catch {
    fail('making the certificates failed');
  }
  const log = fs.openSync(logFile, 'w');
  const args = [serverJs, '--port', opts.port, '--dir', dir];
  for (const c of opts.content) args.push('--content', path.resolve(c));
  // Detached, in a session of its own and with no pipe to us, so that the caller
  // (ctest) can finish while the site runs on.
  const child = spawn(process.execPath, args, { detached: true, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  fs.writeFileSync(pidFile, `${child.pid}\n`);
  let exited = null;
  child.on('exit', (code) => (exited = code));
  child.unref();
  for (let i = 0; i < 150; ++i) {
    try {
      if (JSON.parse(fs.readFileSync(listenersFile, 'utf8')).pid === child.pid) {
        console.log(`fakesite: https://127.0.0.1:${opts.port}/ (pid ${child.pid}, log ${logFile})`);
        process.exit(0);
      }
    } catch {
      // not written yet
    }
    if (exited !== null) break;
    await sleep(100);
  }
  let text = '';
  try {
    text = fs.readFileSync(logFile, 'utf8');
  } catch {
    // no log
  }
  if (exited === null && alive(child.pid)) process.kill(child.pid, 'SIGKILL');
  fs.rmSync(pidFile, { force: true });
  fail(`the site did not start\n${text}`);
}

if (command === 'start') start();
else if (command === 'stop') stopRecorded().then(() => process.exit(0));
else fail('usage: ctl.js start|stop --dir DIR [--port N] [--content DIR]...');
