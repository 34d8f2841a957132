#!/usr/bin/env node
// The fake maker's site: a real HTTPS server on 127.0.0.1 for the tests and the demo.
//
//   node server.js --port N --dir DIR [--content DIR]...
//
// DIR holds the certificates that make-ca.sh wrote; once every listener is up the
// server writes DIR/listeners.json ({"pid", "site", "otherca", "wrongname", "expired",
// "plain"}: the ports) and prints one "listening" line. SIGTERM or SIGINT stops it cleanly.
//
// Content comes from the --content folders in the order given, then from content/
// beside this file, then from generated.json (program files made on the fly).
// In .json and .html files "__SITE__" becomes the site's own base address and
// "__DAYSAGO_<n>__" the local date n days before today (YYYY-MM-DD), so that a
// "released a few days ago" entry stays recent whenever the site runs.
//
// A .json file under assets/qv/catalogs/ may be a variant of another catalog:
//   {"base": "assets/qv/pages.json", "patch": {"<id>": {<members>}}, "add": [<entries>]}
// is served as the base catalog with those members of those entries replaced and the
// added entries at the end, so variants never drift from the catalog they change.
//
// Faults are asked for in the path, so many tests can share one running site:
//   /_f/<switch>,<switch>,.../<any site path>
// Switches:
//   status=N     answer with status N (the content is sent all the same)
//   nolen        announce no length (chunked)
//   cut=N        announce the full length, send N bytes, then close the connection
//                (with nolen: one chunk announced for the whole body, cut inside it)
//   len=N        announce a length of N whatever the body is, send the body (up to
//                cut=N), then close the connection
//   delay=MS     wait before the answer's headers (on every redirect hop too)
//   drip=MS      wait between body pieces
//   chunk=N      size of a body piece (default 16384)
//   bytes=N      a body of N bytes: "MZ" and then the letters a..z over and over
//   html         an HTML page in place of the content (what a filtering proxy sends)
//   redirect=N   N redirect hops before the content; rcode=301|302|303|307|308 picks
//                the status (302), rabs makes Location a full address (it is a path),
//                rhttp sends it to the plain-http listener (which a client must refuse)
//   loop         redirect to this very address, for ever
//   catalog=NAME the catalog (assets/qv/pages.json) is assets/qv/catalogs/NAME.json;
//                a client whose site address ends in /_f/catalog=NAME/ reads that
//                catalog and still downloads from the usual paths
//
// The program itself always asks for the same paths, so a test of the real program
// that needs other answers changes what the site serves, for everyone:
//   /_ctl/serve?path=P[&as=Q][&f=SWITCHES][&hub=V]   (a request body, if any, is served as is)
// makes the site answer a request for the site path P (without /_f/) as if it were
// /_f/SWITCHES/Q, or with the body sent; with hub=V only requests whose query has
// hub=V (the catalog request names the program's version) are changed. The same call
// with neither as, f nor a body undoes it; /_ctl/reset undoes every change. Both
// answer the changes in force. Tests that use this must not run beside tests that
// read the same path.
// The path /_echo answers a JSON description of the request: method, path, query,
// headers (lower-case names), body.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

function parseArgs(argv) {
  const o = { port: process.env.FAKESITE_PORT || '', dir: process.env.FAKESITE_DIR || '', content: [] };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') o.port = next();
    else if (a === '--dir') o.dir = next();
    else if (a === '--content') o.content.push(next());
    else throw new Error(`unknown argument ${a}`);
  }
  if (!/^[0-9]+$/.test(String(o.port))) throw new Error('--port N (or FAKESITE_PORT) is required');
  if (!o.dir) throw new Error('--dir DIR (or FAKESITE_DIR) is required');
  o.port = Number(o.port);
  return o;
}

let opts;
try {
  opts = parseArgs(process.argv.slice(2));
} catch (e) {
  console.error(`fakesite: ${e.message}`);
  process.exit(2);
}

const here = __dirname;
const contentDirs = [...opts.content, path.join(here, 'content')].map((d) => path.resolve(d));
const generated = JSON.parse(fs.readFileSync(path.join(here, 'generated.json'), 'utf8'));

const types = {
  '.json': 'application/json; charset=utf-8',
  '.html': 'text/html; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.exe': 'application/vnd.microsoft.portable-executable',
  '.txt': 'text/plain; charset=utf-8',
};
const templated = new Set(['.json', '.html']);

function localDate(daysBack) {
  const d = new Date();
  d.setDate(d.getDate() - daysBack);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function fillTemplate(text, req, port) {
  return text
    .split('__SITE__')
    .join(siteBase(req, port))
    .replace(/__DAYSAGO_([0-9]{1,4})__/g, (_, n) => localDate(Number(n)));
}

// A body is a length and a way to get any slice of it, so that large generated
// bodies are never held whole in memory.
function bufferBody(buf, type) {
  return { length: buf.length, slice: (a, b) => buf.subarray(a, b), type };
}
function programBody(n) {
  return {
    length: n,
    type: types['.exe'],
    slice(a, b) {
      const out = Buffer.allocUnsafe(b - a);
      for (let i = a; i < b; ++i) out[i - a] = i === 0 ? 0x4d : i === 1 ? 0x5a : 0x61 + (i % 26);
      return out;
    },
  };
}

const blockPage = Buffer.from(
  '<!doctype html>\n<html lang="he" dir="rtl"><head><meta charset="utf-8"><title>הגישה נחסמה</title></head>\n' +
    '<body><h1>הגישה לאתר נחסמה</h1><p>מערכת הסינון חסמה את ההורדה.</p></body></html>\n',
);

function textBody(text, status) {
  return { status, body: bufferBody(Buffer.from(text + '\n'), types['.txt']) };
}

// Parses "a=1,b,c=2" into an ordered list of [name, value]; throws on unknown names.
const known = new Set(['status', 'nolen', 'cut', 'len', 'delay', 'drip', 'chunk', 'bytes', 'html', 'redirect', 'rcode', 'rabs', 'rhttp', 'loop', 'catalog']);
const numeric = new Set(['status', 'cut', 'len', 'delay', 'drip', 'chunk', 'bytes', 'redirect', 'rcode']);
const catalogName = /^[a-z0-9-]{1,40}$/;
function parseSwitches(text) {
  const list = [];
  for (const part of text.split(',')) {
    if (!part) continue;
    const eq = part.indexOf('=');
    const name = eq < 0 ? part : part.slice(0, eq);
    const value = eq < 0 ? '' : part.slice(eq + 1);
    if (!known.has(name)) throw new Error(`unknown switch ${name}`);
    if (numeric.has(name) && !/^[0-9]{1,10}$/.test(value)) throw new Error(`switch ${name} needs a number`);
    if (name === 'catalog' && !catalogName.test(value)) throw new Error('switch catalog needs a name');
    list.push([name, value]);
  }
  return list;
}

function siteBase(req, port) {
  const host = req.headers.host || '';
  return /^[A-Za-z0-9.:\[\]-]{1,100}$/.test(host) ? `https://${host}/` : `https://127.0.0.1:${port}/`;
}

function findFile(rel) {
  const candidates = [rel, rel + '.html', path.posix.join(rel, 'index.html')];
  // A page under a folder with its own index (tool/<id>) falls back to that index.
  for (let up = path.posix.dirname(rel); up !== '.' && up !== '/' && up !== ''; up = path.posix.dirname(up)) {
    candidates.push(path.posix.join(up, 'index.html'));
  }
  for (const dir of contentDirs) {
    for (const c of candidates) {
      const full = path.join(dir, c);
      try {
        if (fs.statSync(full).isFile()) return full;
      } catch {
        // try the next candidate
      }
    }
  }
  return null;
}

// A catalog variant (see the top of this file) made whole; anything else as it is.
function catalogVariant(rel, text, req, port) {
  if (!rel.startsWith('assets/qv/catalogs/')) return text;
  let v;
  try {
    v = JSON.parse(text);
  } catch {
    return text;  // a broken catalog is what some tests want
  }
  if (!v || typeof v.base !== 'string') return text;
  const baseFile = findFile(v.base);
  if (!baseFile) throw new Error(`${rel}: no base ${v.base}`);
  const base = JSON.parse(fillTemplate(fs.readFileSync(baseFile, 'utf8'), req, port));
  const patch = v.patch || {};
  base.list = base.list.map((e) => (Object.hasOwn(patch, e.id) ? { ...e, ...patch[e.id] } : e)).concat(v.add || []);
  return JSON.stringify(base, null, 1) + '\n';
}

function lookup(sitePath, req, port) {
  let rel;
  try {
    rel = decodeURIComponent(sitePath).replace(/^\/+/, '');
  } catch {
    return textBody('bad path', 400);
  }
  if (rel.includes('\0') || rel.includes('\\') || rel.split('/').includes('..')) return textBody('bad path', 400);
  if (rel === '' || rel.endsWith('/')) rel += 'index.html';
  const file = findFile(rel);
  if (file) {
    const ext = path.extname(file).toLowerCase();
    let buf = fs.readFileSync(file);
    if (templated.has(ext)) buf = Buffer.from(fillTemplate(buf.toString('utf8'), req, port));
    if (ext === '.json') buf = Buffer.from(catalogVariant(rel, buf.toString('utf8'), req, port));
    return { status: 200, body: bufferBody(buf, types[ext] || 'application/octet-stream') };
  }
  if (Object.prototype.hasOwnProperty.call(generated, rel) && typeof generated[rel] === 'number') {
    return { status: 200, body: programBody(generated[rel]) };
  }
  return textBody('404 page not found', 404);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sockets = new Set();

async function writeBody(res, body, f) {
  const chunk = f.chunk > 0 ? f.chunk : 16384;
  const end = f.cut !== undefined && f.cut < body.length ? f.cut : body.length;
  for (let at = 0; at < end; at += chunk) {
    if (at > 0 && f.drip) await sleep(f.drip);
    if (res.destroyed) return;
    const piece = body.slice(at, Math.min(end, at + chunk));
    if (!res.write(piece)) {
      await new Promise((r) => {
        const go = () => {
          res.off('drain', go).off('close', go);
          r();
        };
        res.once('drain', go).once('close', go);
      });
    }
  }
  if (end < body.length) {
    // Cut off: what was written goes out, then the connection closes short of the length.
    res.flushHeaders();
    // Node sends what was written on a later turn; ending the socket now would lose it.
    await new Promise((r) => setImmediate(r));
    res.socket.end();
    return;
  }
  res.end();
}

// Changes made through /_ctl/serve, by "<scope>|<site path>"; the scope is "*" or "hub=V".
const overrides = new Map();

function sitePathOf(pathname) {
  try {
    return decodeURIComponent(pathname).replace(/^\/+/, '');
  } catch {
    return pathname.replace(/^\/+/, '');
  }
}

function jsonBody(value, status) {
  return { status, body: bufferBody(Buffer.from(JSON.stringify(value) + '\n'), types['.json']) };
}

function control(url, body) {
  if (url.pathname === '/_ctl/reset') overrides.clear();
  else if (url.pathname === '/_ctl/serve') {
    const q = url.searchParams;
    const target = (q.get('path') || '').replace(/^\/+/, '');
    const as = (q.get('as') || '').replace(/^\/+/, '');
    const switches = q.get('f') || '';
    if (!target || target.startsWith('_')) return textBody('path=P names the site path to change', 400);
    if (as.split('/').includes('..')) return textBody('bad path', 400);
    try {
      parseSwitches(switches);
    } catch (e) {
      return textBody(e.message, 400);
    }
    const hub = q.has('hub') ? q.get('hub') : null;
    const key = `${hub === null ? '*' : `hub=${hub}`}|${target}`;
    if (!as && !switches && body.length === 0) overrides.delete(key);
    else overrides.set(key, { path: target, hub, as: as || target, f: switches, body: body.length ? body : null });
  } else return textBody('unknown control', 404);
  const changes = [...overrides.values()].map((o) => ({
    path: o.path,
    hub: o.hub,
    as: o.as,
    f: o.f,
    body: o.body ? o.body.length : null,
  }));
  return jsonBody({ changes }, 200);
}

function overrideFor(url) {
  if (overrides.size === 0) return null;
  const rel = sitePathOf(url.pathname);
  const hub = url.searchParams.get('hub');
  return (hub !== null && overrides.get(`hub=${hub}|${rel}`)) || overrides.get(`*|${rel}`) || null;
}

async function handle(req, res, port) {
  const url = new URL(req.url, 'https://fakesite.invalid');
  let sitePath = url.pathname;
  let list = [];
  let override = null;
  if (sitePath.startsWith('/_f/')) {
    const rest = sitePath.slice(4);
    const slash = rest.indexOf('/');
    try {
      list = parseSwitches(slash < 0 ? rest : rest.slice(0, slash));
    } catch (e) {
      const t = textBody(e.message, 400);
      res.writeHead(400, { 'Content-Type': t.body.type, 'Content-Length': t.body.length });
      res.end(t.body.slice(0, t.body.length));
      return;
    }
    sitePath = slash < 0 ? '/' : rest.slice(slash);
  } else if ((override = overrideFor(url))) {
    list = parseSwitches(override.f);
    sitePath = '/' + override.as;
  }
  const f = Object.fromEntries(list.map(([k, v]) => [k, numeric.has(k) ? Number(v) : k === 'catalog' ? v : true]));
  if (f.catalog && sitePath === '/assets/qv/pages.json') sitePath = `/assets/qv/catalogs/${f.catalog}.json`;

  const chunks = [];
  for await (const c of req) chunks.push(c);
  const reqBody = Buffer.concat(chunks);

  if (url.pathname.startsWith('/_ctl/')) {
    const a = control(url, reqBody);
    res.writeHead(a.status, { 'Content-Type': a.body.type, 'Content-Length': a.body.length, 'Cache-Control': 'no-store' });
    res.end(a.body.slice(0, a.body.length));
    return;
  }

  if (f.delay) await sleep(f.delay);
  if (res.destroyed) return;

  if (f.loop) {
    res.writeHead(f.rcode || 302, { Location: url.pathname + url.search, 'Content-Length': 0 });
    res.end();
    return;
  }

  if (f.redirect > 0) {
    const left = list
      .map(([k, v]) => (k === 'redirect' ? (f.redirect > 1 ? [k, String(f.redirect - 1)] : null) : [k, v]))
      .filter(Boolean)
      .map(([k, v]) => (v === '' ? k : `${k}=${v}`))
      .join(',');
    let location = (left ? `/_f/${left}` : '') + sitePath + url.search;
    if (f.rhttp) location = `http://127.0.0.1:${plainPort}` + location;
    else if (f.rabs) location = siteBase(req, port).replace(/\/$/, '') + location;
    res.writeHead(f.rcode || 302, { Location: location, 'Content-Length': 0 });
    res.end();
    return;
  }

  let answer;
  if (sitePath === '/_echo') {
    const echo = {
      method: req.method,
      path: sitePath,
      query: url.search,
      headers: req.headers,
      body: reqBody.toString('utf8'),
    };
    answer = { status: 200, body: bufferBody(Buffer.from(JSON.stringify(echo) + '\n'), types['.json']) };
  } else if (override && override.body) {
    const ext = path.extname(sitePath).toLowerCase();
    let buf = override.body;
    if (templated.has(ext)) buf = Buffer.from(fillTemplate(buf.toString('utf8'), req, port));
    answer = { status: 200, body: bufferBody(buf, types[ext] || 'application/octet-stream') };
  } else if (f.bytes !== undefined) {
    answer = { status: 200, body: programBody(f.bytes) };
  } else if (f.html) {
    answer = { status: 200, body: bufferBody(blockPage, types['.html']) };
  } else {
    answer = lookup(sitePath, req, port);
  }
  const status = f.status || answer.status;
  if (f.nolen && f.cut !== undefined && f.cut < answer.body.length && req.method !== 'HEAD') {
    // A chunked body cut off inside its one chunk, as a broken line would leave it;
    // written by hand because Node frames every write as a chunk of its own.
    const head =
      `HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Status'}\r\n` +
      `Content-Type: ${answer.body.type}\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n` +
      `${answer.body.length.toString(16)}\r\n`;
    res.socket.write(Buffer.concat([Buffer.from(head), answer.body.slice(0, f.cut)]));
    res.socket.end();
    return;
  }
  if (f.len !== undefined && req.method !== 'HEAD') {
    // A length that is not the body's, written by hand because Node keeps a response
    // to the length it announces.
    const end = f.cut !== undefined && f.cut < answer.body.length ? f.cut : answer.body.length;
    const head =
      `HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Status'}\r\n` +
      `Content-Type: ${answer.body.type}\r\nContent-Length: ${f.len}\r\nConnection: close\r\n\r\n`;
    res.socket.write(Buffer.concat([Buffer.from(head), answer.body.slice(0, end)]));
    res.socket.end();
    return;
  }
  const headers = { 'Content-Type': answer.body.type, 'Cache-Control': 'no-store' };
  if (!f.nolen) headers['Content-Length'] = answer.body.length;
  res.writeHead(status, headers);
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  await writeBody(res, answer.body, f);
}

let plainPort = 0;

function makeServer(certName, port) {
  const server =
    certName === 'plain'
      ? http.createServer()
      : https.createServer({
          key: fs.readFileSync(path.join(opts.dir, `${certName}.key`)),
          // The site itself also presents its CA, by whose key a test or demo build's
          // window trusts it (the browser only sees the keys of the chain it is shown).
          cert: Buffer.concat([
            fs.readFileSync(path.join(opts.dir, `${certName}.pem`)),
            ...(certName === 'site' ? [fs.readFileSync(path.join(opts.dir, 'ca.pem'))] : []),
          ]),
        });
  server.on('request', (req, res) => {
    const started = Date.now();
    res.on('finish', () => console.log(`${new Date().toISOString()} ${certName} ${req.method} ${req.url} ${res.statusCode} ${Date.now() - started}ms`));
    handle(req, res, server.address().port).catch((e) => {
      console.error(`fakesite: ${req.url}: ${e.stack || e}`);
      res.destroy();
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('tlsClientError', () => {
    // Refused certificates are what some tests are about; nothing to report.
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

const listenersFile = path.join(opts.dir, 'listeners.json');
let servers = [];

function stop() {
  for (const s of servers) s.close();
  for (const s of sockets) s.destroy();
  try {
    const l = JSON.parse(fs.readFileSync(listenersFile, 'utf8'));
    if (l.pid === process.pid) fs.unlinkSync(listenersFile);
  } catch {
    // nothing of ours to remove
  }
  console.log('fakesite: stopped');
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);

(async () => {
  try {
    const site = await makeServer('site', opts.port);
    // Listeners whose certificates a client must refuse, on ports the system picks.
    const otherca = await makeServer('otherca', 0);
    const wrongname = await makeServer('wrongname', 0);
    const expired = await makeServer('expired', 0);
    // The same site over plain http, where a redirect must never lead.
    const plain = await makeServer('plain', 0);
    plainPort = plain.address().port;
    servers = [site, otherca, wrongname, expired, plain];
    const info = {
      pid: process.pid,
      site: site.address().port,
      otherca: otherca.address().port,
      wrongname: wrongname.address().port,
      expired: expired.address().port,
      plain: plainPort,
    };
    fs.writeFileSync(listenersFile + '.tmp', JSON.stringify(info) + '\n');
    fs.renameSync(listenersFile + '.tmp', listenersFile);
    console.log(`fakesite: listening on https://127.0.0.1:${info.site}/ (pid ${process.pid})`);
  } catch (e) {
    console.error(`fakesite: cannot listen: ${e.message}`);
    process.exit(1);
  }
})();
