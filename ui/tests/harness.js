// Shared pieces of the browser tests: Debian's Chromium through
// playwright-core, the page served from 127.0.0.1, a network guard that lets
// nothing leave the machine, and a scripted stand-in for the launcher shell.
'use strict';
const { chromium } = require('playwright-core');
const { start, OTHER_SITE } = require('./server');
const { loadRecords } = require('./load_app');

const SITE = 'https://orvandale.invalid';
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'
];

const MB = 1048576;
const RELEASE = '2026.11.11-3';

// The statuses the stand-in answers have the launcher's own shape, from its records file.
function status(extra) {
  return Object.assign({}, loadRecords().fresh_status, {
    phase: 'ready', installed: RELEASE, previous: '2026.11.10-2', available: RELEASE, seq: 42,
    can_play: true
  }, extra);
}

function freshStatus(extra) {
  return status(Object.assign({ installed: null, previous: null, available: null, can_play: false }, extra));
}

async function setup() {
  const { server, origin } = await start();
  // playwright gives every launch its own fresh, temporary profile folder.
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
    timeout: 60000
  });
  return {
    origin,
    browser,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    }
  };
}

// Runs in the page before any of its scripts: a fake "ol" message handler
// that records every request, answers from a reply table and can hold a
// reply until the test releases it. Two replies stand for a broken transport:
// 'throw' (postMessage throws, as with the handler gone) and 'reject' (the
// promise is rejected, as WebKit does for a reply it cannot read).
function installFakeShell(config) {
  const calls = [];
  const replies = Object.assign({}, config.replies);
  const held = {};
  const keyOf = (req) => req.kind === 'invoke' ? req.cmd
    : req.kind === 'app' ? 'app:' + req.op
    : req.kind === 'window' ? 'window:' + req.op
    : 'listen:' + req.event;
  window.__shell = {
    calls,
    setReply(key, reply) { replies[key] = reply; },
    release(key, reply) {
      const queue = held[key] || [];
      const resolve = queue.shift();
      if (resolve) resolve(JSON.parse(JSON.stringify(reply)));
      return !!resolve;
    },
    pending(key) { return (held[key] || []).length; },
    emit(payload) {
      window.dispatchEvent(new CustomEvent('ol-ipc', { detail: { event: 'ol://event', payload } }));
    },
    keys() { return calls.map(keyOf); },
    invoked(cmd) { return calls.filter((c) => c.kind === 'invoke' && c.cmd === cmd); }
  };
  window.webkit = {
    messageHandlers: {
      ol: {
        postMessage(request) {
          const req = JSON.parse(JSON.stringify(request));
          calls.push(req);
          const key = keyOf(req);
          const reply = replies[key];
          if (reply === 'throw') throw new Error('the launcher is gone');
          if (reply === 'reject') return Promise.reject(new Error('unreadable reply'));
          if (reply === 'hold') {
            return new Promise((resolve) => { (held[key] = held[key] || []).push(resolve); });
          }
          return Promise.resolve(JSON.parse(JSON.stringify(reply === undefined ? { ok: null } : reply)));
        }
      }
    }
  };
}

const DEFAULT_REPLIES = {
  'app:version': { ok: '0.7.0' },
  'app:website': { ok: SITE },
  status: { ok: status() },
  self_update: { ok: { state: 'current' } },
  install: { ok: { kind: 'up_to_date', release: RELEASE } },
  data_folder: { ok: 'C:\\Games\\Orvandale Online' },
  account: { ok: null },
  check_folder: { ok: { writable: true, free_bytes: 83214000000, warnings: [] } },
  pause: { ok: status() },
  play: { ok: 4242 },
  play_previous: { ok: 4243 }
};

const NEWS = {
  items: [
    { title: 'First', date: '2026-11-11', text: 'One', url: '/news/1' },
    { title: 'Second', date: '2026-11-10', summary: 'Two' },
    { title: 'Third', date: '2026-11-09', text: 'Three' }
  ]
};

// Opens a page. With `shell` a fake launcher shell is installed (its replies
// merged over the defaults); without it the page runs as in a plain browser.
// Feed requests to the website are answered here; any other address outside
// the page's own server is aborted, so no test reaches the network.
async function openPage(env, options) {
  const opts = options || {};
  const context = await env.browser.newContext({
    viewport: { width: 1100, height: 680 },
    permissions: opts.permissions || [],
    bypassCSP: !!opts.bypassCSP
  });
  // `site` is where the feeds are answered; a body given as a string is sent as it is.
  const feeds = { site: SITE, news: NEWS, status: { online: 37 }, newsStatus: 200, statusStatus: 200 };
  Object.assign(feeds, opts.feeds || {});
  const requests = [];
  const blocked = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(env.origin + '/')) return route.continue();
    requests.push(url);
    const body = (v) => typeof v === 'string' ? v : JSON.stringify(v);
    if (url === feeds.site + '/news.json') {
      return route.fulfill({ status: feeds.newsStatus, contentType: 'application/json', body: body(feeds.news) });
    }
    if (url === feeds.site + '/status.json') {
      return route.fulfill({ status: feeds.statusStatus, contentType: 'application/json', body: body(feeds.status) });
    }
    blocked.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text());
  });
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__cspViolations.push(e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  if (opts.shell) {
    const replies = Object.assign({}, DEFAULT_REPLIES, opts.shell.replies || {});
    await page.addInitScript(installFakeShell, { replies });
  }
  if (opts.clock) await page.clock.install();
  const query = opts.fixture ? '?fixture=' + encodeURIComponent(opts.fixture) : '';
  await page.goto(env.origin + '/index.html' + query);
  return { context, page, errors, requests, blocked, feeds };
}

// Polls a page expression until it is truthy; bounded so a hang fails fast.
async function until(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout: 5000, polling: 20 });
  } catch (e) {
    throw new Error('timed out waiting for ' + (what || String(fn)));
  }
}

function invokedCmds(page) {
  return page.evaluate(() => window.__shell.calls.filter((c) => c.kind === 'invoke').map((c) => c.cmd));
}

module.exports = {
  setup, openPage, until, invokedCmds, status, freshStatus, MB, RELEASE, SITE, OTHER_SITE
};
