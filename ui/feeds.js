// The website's two feeds, patch notes and realm status, each bounded in size and field.
'use strict';

function tooLarge() {
  return new Error('the feed is larger than ' + FEED_MAX_BYTES + ' bytes');
}

// The body as text, read no further than FEED_MAX_BYTES: a larger one is a
// failure, and the rest of it is never downloaded.
function cappedText(r, controller) {
  var declared = Number(r.headers.get('Content-Length'));
  if (declared > FEED_MAX_BYTES) {
    controller.abort();
    return Promise.reject(tooLarge());
  }
  if (!r.body || typeof r.body.getReader !== 'function') {
    return r.text().then(function (t) {
      if (t.length > FEED_MAX_BYTES) throw tooLarge();
      return t;
    });
  }
  var reader = r.body.getReader();
  var chunks = [];
  var size = 0;
  function next() {
    return reader.read().then(function (step) {
      if (step.done) return;
      size += step.value.byteLength;
      if (size > FEED_MAX_BYTES) {
        controller.abort();
        throw tooLarge();
      }
      chunks.push(step.value);
      return next();
    });
  }
  return next().then(function () {
    var all = new Uint8Array(size);
    var at = 0;
    chunks.forEach(function (c) {
      all.set(c, at);
      at += c.byteLength;
    });
    return new TextDecoder().decode(all);
  });
}

function getJson(path) {
  var controller = new AbortController();
  return fetch(site + path, { cache: 'no-store', credentials: 'omit', signal: controller.signal }).then(function (r) {
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return cappedText(r, controller).then(JSON.parse);
  });
}

function newsItems(body) {
  var list = Array.isArray(body) ? body : body && Array.isArray(body.items) ? body.items : null;
  if (!list) return null;
  return list.slice(0, 3).map(function (it) {
    it = it && typeof it === 'object' ? it : {};
    var t = it.text !== undefined && it.text !== null ? it.text : it.summary;
    return {
      title: plain(it.title, NEWS_TITLE_MAX), date: plain(it.date, NEWS_DATE_MAX),
      text: plain(t, NEWS_TEXT_MAX), url: newsUrl(it.url)
    };
  });
}

// Marks and overrides that reorder the text around them: a title could show
// its words (or a date, or an address) in another order than they were written.
var BIDI_CONTROLS = /[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// Feed values are shown as text only; anything that is not a scalar is dropped.
// The text is cut at `max` UTF-16 units, never inside a surrogate pair.
function plain(v, max) {
  if (typeof v !== 'string' && typeof v !== 'number' && typeof v !== 'boolean') return '';
  var s = String(v).replace(BIDI_CONTROLS, '');
  if (max === undefined || s.length <= max) return s;
  var cut = s.slice(0, max - 1);
  if (/[\ud800-\udbff]$/.test(cut)) cut = cut.slice(0, -1);
  return cut + '\u2026';
}

function newsUrl(v) {
  return typeof v === 'string' && v.length <= NEWS_URL_MAX && v.search(BIDI_CONTROLS) < 0 ? v : undefined;
}

// Players online: a whole number from 0 to MAX_PLAYERS, else unknown (null).
function playerCount(body) {
  var n = body && typeof body === 'object' ? body.online : undefined;
  return typeof n === 'number' && Number.isInteger(n) && n >= 0 && n <= MAX_PLAYERS ? n : null;
}

function fetchFeeds() {
  return siteKnown.then(function () {
    var news = getJson('/news.json').then(function (body) {
      var items = newsItems(body);
      if (items) {
        M.ui.news = items;
        render();
      }
    }).catch(function () {});
    var realm = getJson('/status.json').then(function (body) {
      M.ui.online = playerCount(body);
      render();
    }).catch(function () {});
    return Promise.all([news, realm]);
  });
}
