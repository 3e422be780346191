// Wiring the page's controls and events, and its start-up order.
'use strict';

function onClick(ev) {
  var t = ev.target instanceof Element ? ev.target : null;
  if (!t) return;
  var actEl = t.closest('[data-act]');
  if (actEl && !actEl.disabled) {
    ev.preventDefault();
    if (actEl.dataset.act === 'login') setView('login', actEl);
    else if (actEl.dataset.act === 'logout') logout();
    return;
  }
  var urlEl = t.closest('[data-url]');
  if (urlEl) {
    ev.preventDefault();
    openUrl(urlEl.dataset.url);
  }
}

function wire() {
  document.addEventListener('click', onClick);
  document.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape' && M.ui.view !== 'home') {
      ev.preventDefault();
      closeOverlay();
    }
  });
  document.addEventListener('keydown', keepTabInside);

  $('primary').addEventListener('click', function () {
    if (this.dataset.action) act(this.dataset.action);
  });
  $('aux').addEventListener('click', function () {
    if (this.dataset.action) act(this.dataset.action);
  });

  $('btn-settings').addEventListener('click', toggleSettings);
  $('btn-min').addEventListener('click', function () { windowOp('minimize'); });
  $('btn-close').addEventListener('click', function () { windowOp('close'); });
  // Drag regions nest (the brand sits inside the title bar), so one listener
  // decides per press: a listener on each region would ask the shell once per
  // region the press bubbles through.
  document.addEventListener('mousedown', function (ev) {
    var t = ev.target instanceof Element ? ev.target : null;
    if (ev.button !== 0 || !t || !t.closest('[data-drag]') || t.closest('button')) return;
    windowOp('startDragging');
  });
  // A click on the dimmed layer beside a card closes it, like Escape. Only a
  // press that also began there counts: a text selection dragged out of a
  // field ends in a click on the layer too.
  var pressedOn = null;
  document.addEventListener('mousedown', function (ev) { pressedOn = ev.target; }, true);
  document.querySelectorAll('.overlay').forEach(function (layer) {
    layer.addEventListener('click', function (ev) {
      if (ev.target === layer && pressedOn === layer) closeOverlay();
    });
  });

  $('settings-close').addEventListener('click', function () { setView('home'); });
  $('btn-change').addEventListener('click', changeFolder);
  document.querySelectorAll('[data-after]').forEach(function (seg) {
    seg.addEventListener('click', function () { setAfter(seg.dataset.after); });
  });
  document.querySelectorAll('[data-playing]').forEach(function (seg) {
    seg.addEventListener('click', function () {
      M.ui.playing = seg.dataset.playing;
      render();
    });
  });
  $('btn-limit-save').addEventListener('click', saveLimits);
  $('btn-repair').addEventListener('click', doRepair);
  $('btn-logs').addEventListener('click', openLogs);
  $('btn-diag').addEventListener('click', diagnostics);
  wireUninstall();

  $('login-later').addEventListener('click', function () {
    M.ui.loginError = null;
    setView('home');
  });
  $('login-submit').addEventListener('click', login);
  // The card is a form only so password managers recognise it; it never submits itself.
  $('login-form').addEventListener('submit', function (ev) { ev.preventDefault(); });
  $('login-card').addEventListener('keydown', function (ev) {
    // Enter on a focused "Later" means Later, not a login attempt.
    if (ev.key === 'Enter' && !ev.isComposing && ev.target.id !== 'login-later') {
      ev.preventDefault();
      login();
    }
  });
}

function fixtureName() {
  try {
    var name = new URLSearchParams(window.location.search).get('fixture');
    if (name && typeof OL_FIXTURES !== 'undefined' && OL_FIXTURES &&
        Object.prototype.hasOwnProperty.call(OL_FIXTURES, name)) {
      return name;
    }
  } catch (e) {
    // No usable address: start normally.
  }
  return null;
}

function showFixture(name) {
  var f = OL_FIXTURES[name];
  fixtureMode = true;
  M.status = Object.assign(initialStatus(), f.status);
  M.progress = f.progress || null;
  var ui = f.ui || {};
  Object.keys(ui).forEach(function (k) { M.ui[k] = ui[k]; });
  if (!Object.prototype.hasOwnProperty.call(ui, 'version')) M.ui.version = '0.4.0';
  if (ui.limits) fillLimits(ui.limits);
  document.documentElement.setAttribute('data-fixture', name);
  render();
}

function recheck() {
  if (M.status.installed && M.status.phase !== 'repairing') runInstall();
  fetchFeeds();
}

function start() {
  wire();
  loadSettings();
  var fx = fixtureName();
  if (fx) {
    showFixture(fx);
    return;
  }
  M.ui.version = '';
  render();
  var b = bridge();
  if (!b) return;

  // Without the version the line just reads "launcher".
  b.app.getVersion().then(function (reply) {
    if (isError(reply)) return;
    M.ui.version = text(reply.ok);
    render();
  });
  siteKnown = askSite(b);
  // A refused subscription leaves the page working from command results alone.
  b.event.listen('ol://event', onEvent);
  call('data_folder', {}, function (f) {
    M.ui.folder = text(f);
    render();
  });
  call('account', {}, function (a) {
    M.ui.account = a || null;
    render();
  }, function (e) {
    note('warn', 'account: ' + (e && e.kind));
    if (e && e.kind === 'store') {
      M.ui.loginNotice = keyringText(e);
      render();
    }
  });
  fetchFeeds();
  call('status', {}, applyStatus, failedOn('status'));

  runSelfUpdate(function () {
    call('status', {}, function (s) {
      applyStatus(s);
      if (M.status.installed) {
        runInstall();
      } else if (!M.status.blocker) {
        askPlan();
      }
    }, failedOn('status'));
  });

  setInterval(recheck, CONFIG.recheckMs);
}

if (typeof document !== 'undefined') start();
