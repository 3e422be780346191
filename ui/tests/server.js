// A tiny static server for the page, bound to 127.0.0.1 on a free port.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8'
};
// The page's own files only (its scripts are the .js files beside index.html); tests,
// tools and node_modules are not served.
const SERVED = /^\/(index\.html|[a-z_]+\.js|theme\.css|fonts\/[\w.-]+|img\/[\w.-]+)$/;
// The shell's policy, made stricter: no inline styles at all, to show the
// page needs none. The website origins stay for the feeds (the page's built-in
// one and the one a test's launcher names), which the tests intercept before
// they reach the network.
const OTHER_SITE = 'https://play.orvandale.test';
const POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self'; " +
  "font-src 'self'; frame-src 'none'; connect-src 'self' https://orvandale.invalid " + OTHER_SITE;

function start() {
  const server = http.createServer((req, res) => {
    let p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (p === '/') p = '/index.html';
    if (!SERVED.test(p)) {
      res.writeHead(404).end();
      return;
    }
    fs.readFile(path.join(ROOT, p), (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(p)] || 'application/octet-stream',
        'Content-Security-Policy': POLICY,
        'Cache-Control': 'no-store'
      });
      res.end(data);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, origin: 'http://127.0.0.1:' + server.address().port });
    });
  });
}

module.exports = { start, OTHER_SITE };
