// The page's use of the bridge: commands and their failures, and the status, updates and
// retries they drive.
'use strict';

function bridge() {
  if (fixtureMode) return null;
  return typeof OL_IPC === 'undefined' ? null : OL_IPC;
}

// A command's promise resolves to its reply, {ok: RESULT} or {err: ERROR}, and
// never rejects (ipc.js turns transport failures into "io" errors too).
function invoke(name, args) {
  var b = bridge();
  if (!b) return Promise.resolve({ err: { kind: 'io', detail: 'no core in fixture mode' } });
  return b.core.invoke(name, args || {});
}

function isError(reply) {
  return Object.prototype.hasOwnProperty.call(reply, 'err');
}

// Runs a command and hands its result to onOk or its error to onErr; either may
// be left out. Resolves to what the chosen handler returns.
function call(name, args, onOk, onErr) {
  return invoke(name, args).then(function (reply) {
    if (isError(reply)) return onErr ? onErr(reply.err) : undefined;
    return onOk ? onOk(reply.ok) : undefined;
  });
}

function appWindow() {
  var b = bridge();
  return b ? b.window.getCurrentWindow() : null;
}

function windowOp(op) {
  var w = appWindow();
  if (!w || typeof w[op] !== 'function') return Promise.resolve();
  // Window operations may be refused (a drag after the button went up); nothing to show.
  return w[op]().then(function () {});
}

function openUrl(address) {
  if (!bridge()) return;
  var url = String(address);
  siteKnown.then(function () {
    call('open_url', { url: url.charAt(0) === '/' ? site + url : url });
  });
}

// The launcher's answer is used only when it is an origin like those its
// content policy takes; anything else leaves the built-in one.
function isOrigin(v) {
  return typeof v === 'string' && /^https?:\/\/(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?$/.test(v);
}

function askSite(b) {
  if (typeof b.app.getWebsite !== 'function') return Promise.resolve();
  return b.app.getWebsite().then(function (reply) {
    if (!isError(reply) && isOrigin(reply.ok)) site = reply.ok;
    else note('warn', 'website: the launcher did not name one');
  });
}

// A command's failure reaches the dock; the log keeps it whole for the diagnostics. `status`
// fails only when the core could not open the game folder, which then blocks everything.
function failed(e, cmd) {
  note('error', 'command failed' + (cmd ? ' (' + cmd + ')' : '') + ': ' + JSON.stringify(e));
  if (e && e.kind === 'busy') M.ui.error = 'Another launcher is using this game folder.';
  if (cmd === 'status') {
    M.ui.coreError = e;
  } else if (cmd) {
    M.ui.failure = { cmd: cmd, err: e };
    if (isRetried(e && e.kind === 'blocked' ? e.detail : null)) scheduleRetry();
  }
  render();
}

function failedOn(cmd) {
  return function (e) { failed(e, cmd); };
}

function isRetried(b) {
  return !!b && typeof b === 'object' && RETRIED_BLOCKERS[b.kind] === true;
}

// The next automatic try, unless one is due already; each one waits twice as long as the
// last, up to five minutes.
function scheduleRetry() {
  if (M.ui.retryAt !== null || !bridge()) return;
  M.ui.retryAt = Date.now() + retryDelay;
  retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
}

function retryNow() {
  M.ui.retryAt = null;
  var f = M.ui.failure;
  if (!M.status.blocker && f && f.cmd === 'plan') {
    M.ui.failure = null;
    askPlan();
  } else {
    runInstall();
  }
}

// Keeps the once-a-second redraw running while a download can stall or a try is due.
function tick() {
  M.ui.now = Date.now();
  if (M.ui.retryAt !== null && M.ui.now >= M.ui.retryAt) retryNow();
  render();
}

function keepTicking() {
  var s = M.status;
  var want = !fixtureMode && (M.ui.retryAt !== null ||
    ((s.phase === 'downloading' || s.phase === 'repairing') && !s.paused));
  if (want && ticker === null) ticker = setInterval(tick, 1000);
  if (!want && ticker !== null) {
    clearInterval(ticker);
    ticker = null;
  }
}

function applyStatus(s) {
  if (!s || typeof s !== 'object') return;
  var copy = Object.assign({}, s);
  delete copy.event;
  var wasMoving = M.status.phase === 'downloading' || M.status.phase === 'repairing';
  M.status = copy;
  M.ui.coreError = null;
  var moving = copy.phase === 'downloading' || copy.phase === 'repairing';
  if (!moving) {
    M.progress = null;
    M.ui.lastByteAt = null;
  } else if (!wasMoving || M.ui.lastByteAt === null) {
    M.ui.lastByteAt = Date.now();
  }
  var working = copy.phase === 'checking' || moving || copy.phase === 'installing';
  if (isRetried(copy.blocker) && !working) {
    scheduleRetry();
  } else if (!copy.blocker && !working) {
    // A try that got through: the next failure starts the gaps from the beginning.
    if (!M.ui.failure) {
      M.ui.retryAt = null;
      retryDelay = RETRY_FIRST_MS;
    }
  } else if (working) {
    M.ui.retryAt = null;
  }
  var su = M.ui.selfUpdate && M.ui.selfUpdate.state;
  var underWay = su === 'checking' || su === 'downloading' || su === 'installing';
  // A launcher the system updates cannot bring the release's launcher itself: asking again
  // would only flash "Updating" at the player.
  if (copy.blocker && copy.blocker.kind === 'launcher_outdated' && !copy.game_running && !underWay &&
      su !== 'system_update' && Date.now() - lastSelfUpdateAt > SELF_UPDATE_MIN_GAP_MS) {
    runSelfUpdate();
  }
  render();
}

function runInstall() {
  if (!bridge()) return Promise.resolve();
  // The failure shown goes at once: the new try shows itself, not the old one's end.
  M.ui.failure = null;
  M.ui.retryAt = null;
  if (M.status.blocker) M.status = Object.assign({}, M.status, { blocker: null, phase: 'checking' });
  render();
  // The plan holds the game folder while it reads the manifest; an install clicked meanwhile
  // waits for it instead of finding the folder busy.
  return planDone.then(function () {
    var again = function () { return call('status', {}, applyStatus, failedOn('status')); };
    return call('install', {}, again, function (e) {
      failed(e, 'install');
      return again();
    });
  });
}

// Before a first install the dock shows what it will take; a failure leaves the size hint.
function askPlan() {
  planDone = call('plan', {}, function (p) {
    M.ui.plan = p && typeof p === 'object' ? p : null;
    if (M.ui.failure && M.ui.failure.cmd === 'plan') M.ui.failure = null;
    render();
  }, failedOn('plan'));
  return planDone;
}

function runSelfUpdate(then) {
  if (!bridge()) {
    if (then) then();
    return Promise.resolve();
  }
  lastSelfUpdateAt = Date.now();
  M.ui.selfUpdate = { state: 'checking' };
  render();
  return invoke('self_update').then(function (reply) {
    var r = isError(reply) ? { state: 'check_failed', detail: JSON.stringify(reply.err) } : reply.ok;
    M.ui.selfUpdate = r && typeof r === 'object' ? r : { state: 'check_failed', detail: JSON.stringify(r) };
    if (M.ui.selfUpdate.state === 'failed') note('error', 'launcher update failed: ' + text(M.ui.selfUpdate.detail));
    if (M.ui.selfUpdate.state === 'system_update') noticeSystemUpdate(text(M.ui.selfUpdate.version));
    render();
    if (then) then();
  });
}

// A newer launcher that the system's software updates bring is news once a version: the dock
// tells of it in the session that first hears of it, and later sessions leave it to the
// version line. The check runs again in the same session without telling it anew.
function noticeSystemUpdate(version) {
  note('info', 'launcher ' + version + ' is left to the system\'s software updates');
  if (M.ui.systemNotice === version) return;
  var told = null;
  try {
    told = window.localStorage.getItem(SYSTEM_NOTICE_KEY);
    window.localStorage.setItem(SYSTEM_NOTICE_KEY, version);
  } catch (e) {
    // Without storage the dock tells of it at every start, which is still no failure.
  }
  if (told !== version) M.ui.systemNotice = version;
}

function act(action) {
  switch (action) {
    case 'play':
      M.ui.crash = null;
      M.ui.repairReport = null;
      render();
      M.ui.failure = null;
      render();
      call('play', {}, null, failedOn('play'));
      break;
    case 'play_previous':
      M.ui.crash = null;
      M.ui.failure = null;
      render();
      call('play_previous', {}, null, failedOn('play_previous'));
      break;
    case 'install':
      M.ui.crash = null;
      // Asked for by the player: the gaps between automatic tries start again.
      retryDelay = RETRY_FIRST_MS;
      runInstall();
      break;
    case 'plan':
      retryDelay = RETRY_FIRST_MS;
      retryNow();
      break;
    case 'pause':
      call('pause', { paused: !M.status.paused }, applyStatus, failedOn('pause'));
      break;
    case 'self_update':
      runSelfUpdate();
      break;
    case 'reopen':
      reopen();
      break;
    case 'choose_folder':
      setView('settings', $('primary'));
      changeFolder();
      break;
    case 'open_logs':
      M.ui.failure = null;
      openLogs();
      break;
  }
}

// Asks the core again after it could not open the game folder: the folder may have been
// freed or made writable meanwhile.
function reopen() {
  call('status', {}, function (s) {
    applyStatus(s);
    call('data_folder', {}, function (f) {
      M.ui.folder = text(f);
      render();
    });
    if (M.status.installed) runInstall();
    else if (!M.status.blocker) askPlan();
  }, failedOn('status'));
}

function onEvent(message) {
  var p = message && message.payload;
  if (!p || typeof p !== 'object') return;
  switch (p.event) {
    case 'status':
      applyStatus(p.status && typeof p.status === 'object' ? p.status : p);
      break;
    case 'progress':
      // Only bytes that arrived count as news: the core repeats its record while it waits.
      if (!M.progress || M.progress.done_bytes !== p.done_bytes || M.progress.phase !== p.phase) {
        M.ui.lastByteAt = Date.now();
      }
      M.progress = Object.assign({}, p);
      delete M.progress.event;
      render();
      break;
    case 'game_started':
      M.ui.crash = null;
      note('info', 'game started ' + p.release);
      render();
      windowOp(M.ui.after === 'close' ? 'close' : 'minimize');
      break;
    case 'game_exited':
      note('info', 'game exited ' + (p.signal ? 'by signal ' + p.signal : p.code));
      if (p.crashed) {
        M.ui.crash = { release: p.release, code: p.code, runtime_ms: p.runtime_ms, signal: p.signal || null };
      }
      if (M.ui.after === 'minimize') {
        windowOp('unminimize').then(function () { return windowOp('setFocus'); });
      }
      render();
      break;
    case 'log':
      note(p.level, p.message);
      break;
    case 'account':
      M.ui.account = p.account || null;
      if (p.error) {
        M.ui.loginNotice = p.error.kind === 'expired' ? 'Login expired. Log in again.'
          : p.error.kind === 'store' ? keyringText(p.error) : 'Website offline; the game will ask.';
      }
      render();
      break;
    case 'folder_chosen':
      // The folder dialog closed with a folder: from now on the files move.
      if (M.ui.choosing) {
        M.ui.choosing = false;
        M.ui.moving = true;
        render();
      }
      break;
    case 'space_plan':
      M.ui.plan = Object.assign({}, p);
      delete M.ui.plan.event;
      render();
      break;
    case 'launcher_update':
      if (p.state !== 'check_failed') {
        var su = Object.assign({}, p);
        delete su.event;
        M.ui.selfUpdate = su;
        render();
      }
      break;
  }
}
