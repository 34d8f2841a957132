// The smallest Node server that sends the same page bytes, for comparison.
const http = require('http');
const fs = require('fs');
const [port, file] = process.argv.slice(2);
const page = fs.readFileSync(file);
http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(page);
}).listen(Number(port), '127.0.0.1');
