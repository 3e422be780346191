// The launcher page: one model (M), one pure function deciding what the dock
// shows (describe), and one render() that redraws everything from them.
// Every handler only changes M and calls render(), so events, command
// results and clicks can arrive in any order and the last write wins.
'use strict';

// `site` is the website used until the launcher names its own (the settings'
// `website`, which is also the one origin its content policy lets the page reach).
var CONFIG = Object.freeze({
  site: 'https://orvandale.invalid',
  discord: '',
  recheckMs: 30 * 60 * 1000
});

var MB = 1048576;
var KB = 1024;
var LOG_LIMIT = 200;
var SELF_UPDATE_MIN_GAP_MS = 60000;
var SETTINGS_KEY = 'ol.settings';
var DIAG_HINT_DEFAULT = 'Launcher log and state, no passwords.';
// A download that has had no byte for this long shows that it waits instead of a speed.
var STALL_MS = 5000;
// Servers that could not be reached are tried again by themselves, at growing gaps.
var RETRY_FIRST_MS = 10000;
var RETRY_MAX_MS = 5 * 60 * 1000;
var RETRIED_BLOCKERS = { offline: true, download_failed: true, server_error: true };
// What the page takes from the website's feeds. A feed larger than this is a
// failure, and each shown field is cut, so a hostile or broken feed cannot make
// every redraw slow or the page process huge. An address longer than open_url
// takes is dropped rather than cut: a cut address would lead somewhere else.
var FEED_MAX_BYTES = 256 * 1024;
var NEWS_TITLE_MAX = 160;
var NEWS_DATE_MAX = 40;
var NEWS_TEXT_MAX = 600;
var NEWS_URL_MAX = 511;
var MAX_PLAYERS = 10000000;

function initialStatus() {
  return {
    phase: 'idle', installed: null, previous: null, staged: null, available: null, seq: 0,
    can_play: false, game_running: false, paused: false, blocker: null, notice: null,
    offer_previous: false, skipped: null
  };
}

function initialUi() {
  return {
    view: 'home', crash: null, folder: '', folderCheck: null, news: null, online: null,
    account: null, after: 'minimize', loginError: null, loginNotice: null, loggingIn: false,
    repairReport: null, repairing: false, error: null, version: '', selfUpdate: null,
    moving: false, folderMsg: null, folderMsgBad: false, plan: null, trust: null,
    limits: null, playing: 'limit', limitMsg: null, limitMsgBad: false, savingLimits: false,
    // The core's own failure to open the game folder (what `status` answered), and the last
    // other command that failed, {cmd, err}: both are shown in the dock.
    coreError: null, failure: null,
    // The page's clock for the dock (set on every redraw), when the last byte of a download
    // arrived, and when the next try after a failure is due.
    now: 0, lastByteAt: null, retryAt: null, choosing: false
  };
}

var M = { status: initialStatus(), progress: null, ui: initialUi(), logs: [] };

// Page-local state that is not part of what the dock is drawn from.
var fixtureMode = false;
var lastSelfUpdateAt = -Infinity;
var diagHint = DIAG_HINT_DEFAULT;
// The gap before the next automatic try; doubles with each failed try.
var retryDelay = RETRY_FIRST_MS;
// Redraws once a second while a download runs or a try is due.
var ticker = null;
var lastRepair = null;
// Settles when the space plan asked for has its answer.
var planDone = Promise.resolve();
// The control that opened the overlay now shown, and the view render() last
// drew. Closing an overlay hides the focused element with it; WebKit then has
// no place in the page to go on from, and the next Tab leaves the page, so
// focus goes back to the opener.
var overlayOpener = null;
var drawnView = 'home';
// The website's origin: the launcher's once it has named it. Feeds and links
// wait for `siteKnown` so they never go to the built-in placeholder meanwhile.
var site = CONFIG.site;
var siteKnown = Promise.resolve();
// The news list last drawn; render() rebuilds it only when the feed changed.
var drawnNews;

// ---------------------------------------------------------------- formatting

function oneDecimal(x) {
  return (Math.round(x * 10) / 10).toFixed(1);
}

function bytes(n) {
  if (n >= 1024 * MB) return oneDecimal(n / 1024 / MB) + ' GB';
  if (n >= 10 * MB) return Math.round(n / MB) + ' MB';
  return oneDecimal(n / MB) + ' MB';
}

function two(n) {
  return n < 10 ? '0' + n : String(n);
}

function eta(seconds) {
  var t = Math.max(0, Math.round(seconds));
  if (!isFinite(t)) t = 0;
  var h = Math.floor(t / 3600);
  var m = Math.floor((t % 3600) / 60);
  var s = t % 60;
  return h === 0 ? m + ':' + two(s) : h + ':' + two(m) + ':' + two(s);
}

function pct(x) {
  return Math.min(100, Math.floor((100 * x.done_bytes) / x.total_bytes));
}

function speed(x) {
  return oneDecimal(x.bytes_per_sec / MB) + ' MB/s';
}

// Whole seconds a running download has gone without a byte, once that is long enough to
// say so; null otherwise.
function stalledFor() {
  var ui = M.ui;
  if (M.status.paused || ui.lastByteAt === null) return null;
  var gap = ui.now - ui.lastByteAt;
  return gap >= STALL_MS ? Math.floor(gap / 1000) : null;
}

function waitingText(seconds) {
  return 'Waiting for the server\u2026 no data for ' + seconds + ' s';
}

// The pause flag lives in the status, not in the progress record. A stalled download shows
// how long it has waited instead of a speed that is no longer true.
function line(x, paused) {
  if (paused === undefined) paused = M.status.paused;
  var parts = [pct(x) + '%'];
  var stalled = paused ? null : stalledFor();
  if (paused) {
    parts.push('paused');
  } else if (stalled !== null) {
    parts.push(waitingText(stalled));
  } else if (x.bytes_per_sec > 0) {
    parts.push(speed(x));
    parts.push(eta((x.total_bytes - x.done_bytes) / x.bytes_per_sec) + ' left');
  }
  parts.push(bytes(x.done_bytes) + ' of ' + bytes(x.total_bytes));
  return parts.join('   ');
}

function liveProgress() {
  var p = M.progress;
  return p && p.total_bytes > 0 ? p : null;
}

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

// ---------------------------------------------------------------- dock

// The space plan in one line: what the install still adds to the disk, what the store
// already holds and what stays free ("Needs 12.3 GB · 2.1 GB already here · 40 GB free after").
function planLine(p) {
  var parts = ['Needs ' + bytes(Math.max(0, p.release_bytes - p.reused_bytes))];
  if (p.reused_bytes > 0) parts.push(bytes(p.reused_bytes) + ' already here');
  if (p.fits === false) {
    if (typeof p.free_bytes === 'number') parts.push('only ' + bytes(p.free_bytes) + ' free');
  } else if (typeof p.free_after_bytes === 'number') {
    parts.push(bytes(p.free_after_bytes) + ' free after');
  }
  return parts.join(' \u00b7 ');
}

// What went wrong with the servers, in the player's words; the blocker's detail, with the
// addresses, stays in the diagnostics.
var CAUSES = {
  unreachable: 'the launcher cannot reach the Orvandale servers',
  timed_out: 'the server stopped sending data',
  dropped: 'the connection to the server broke off',
  refused: 'the server refused the request',
  not_found: 'the server does not have it',
  damaged: 'the server sent damaged data'
};

function causeText(b) {
  return CAUSES[b.cause] || 'it failed after several tries';
}

function capital(t) {
  return t.charAt(0).toUpperCase() + t.slice(1);
}

// `first` is true before any release is installed: there is no update yet, only the install.
function blockerText(b, first) {
  var work = first ? 'install' : 'update';
  switch (b.kind) {
    case 'offline':
      return { tone: 'warn', title: 'Cannot reach the Orvandale servers',
        detail: (b.cause === 'timed_out' ? 'The Orvandale servers stopped answering.'
          : b.cause === 'dropped' ? 'The connection to the Orvandale servers keeps breaking off.'
          : 'The launcher cannot reach the Orvandale servers.') +
          (first ? ' The first install starts when they answer.' : ' You can play the installed version.') };
    case 'disk_full':
      if (!b.needed && !b.available) {
        return { tone: 'bad', title: 'Not enough disk space',
          detail: 'The game folder\'s drive is full. Free some space, then check again.' };
      }
      return { tone: 'bad', title: 'Not enough disk space',
        detail: 'The ' + work + ' needs ' + bytes(b.needed) + ' and only ' + bytes(b.available) +
          ' are free. Free some space, then check again.' };
    case 'signature_invalid':
      return { tone: 'bad', title: capital(work) + ' refused: bad signature',
        detail: 'The ' + work + ' could not be verified. Do not continue with it and report this to the team. Nothing from it was used.' };
    case 'replayed_pointer':
      return { tone: 'bad', title: capital(work) + ' refused: outdated server data',
        detail: 'The server offered older data than before (' + b.got + ' after ' + b.seen +
          '). Report this to the team.' };
    case 'launcher_outdated':
      return { tone: 'warn', title: 'Launcher update required',
        detail: 'This game version needs launcher ' + b.required + ' (running ' + b.running +
          '). The launcher updates itself shortly.' };
    case 'download_failed':
      return { tone: 'bad', title: 'Download failed',
        detail: 'Could not fetch ' + (b.file ? 'the game file ' + text(b.file) : 'a game file') + ': ' +
          causeText(b) + '.' };
    case 'local_error':
      return { tone: 'bad', title: 'Disk problem',
        detail: 'The launcher could not write to the game folder: ' + text(b.detail) +
          '. Check the folder, or choose another one in Settings.' };
    default:
      return { tone: 'bad', title: 'Update server problem',
        detail: 'The ' + work + ' could not go on: ' +
          (b.cause && CAUSES[b.cause] ? CAUSES[b.cause] : 'the server answered with something unusable') + '.' };
  }
}

var SIGNALS = {
  SEGV: 'segmentation fault', ABRT: 'aborted', KILL: 'killed', TERM: 'terminated', BUS: 'bus error',
  FPE: 'arithmetic error', ILL: 'illegal instruction', TRAP: 'trap', HUP: 'hung up', INT: 'interrupted'
};

// How the game ended, for "It ... after 6 s.".
function exitText(c) {
  if (c.signal) return 'crashed (' + (SIGNALS[c.signal] || 'signal ' + text(c.signal)) + ')';
  if (c.code === null || c.code === undefined) return 'stopped without an exit code';
  return 'exited with code ' + c.code;
}

// Why the folder the launcher was given cannot be used, from the error opening it.
function coreErrorLook(e) {
  var kind = e && e.kind;
  var inner = kind === 'blocked' && e.detail && typeof e.detail === 'object' ? e.detail : null;
  var look = { tone: 'bad', title: 'Cannot use the game folder', detail: '', aux: null, primary: null };
  var choose = { label: 'Choose folder', action: 'choose_folder', disabled: false };
  if (kind === 'busy') {
    look.title = 'Game folder in use';
    look.detail = 'Another Orvandale launcher is using this game folder. Close it, then press Retry.';
    look.aux = { label: 'Retry', action: 'reopen' };
  } else if (inner && inner.kind === 'disk_full') {
    look.title = 'Not enough disk space';
    look.detail = 'The game folder\'s drive is full. Free some space and press Retry, or choose another folder.';
    look.aux = { label: 'Retry', action: 'reopen' };
    look.primary = choose;
  } else if (inner) {
    look.detail = 'Cannot write there: ' + text(inner.detail) +
      '. Choose another folder, or make it writable and Retry.';
    look.aux = { label: 'Retry', action: 'reopen' };
    look.primary = choose;
  } else if (kind === 'refused') {
    look.detail = capital(text(e.detail)) + '. Choose another folder.';
    look.primary = choose;
  } else {
    look.title = 'The launcher cannot start';
    look.detail = (typeof e === 'string' ? e : text(e && e.detail) || 'unknown error') +
      '. Press Retry, or restart the launcher.';
    look.aux = { label: 'Retry', action: 'reopen' };
  }
  return look;
}

var FAILED_TITLES = {
  play: 'The game could not start', play_previous: 'The game could not start',
  install: 'The update could not start', repair: 'Repair failed', pause: 'Could not pause',
  open_logs: 'Could not open the logs', plan: 'Could not check the size'
};

// A command that failed, for the dock; null for failures that are not the player's news
// (work already running shows itself).
function failureLook(f, first) {
  var e = f.err;
  var kind = e && e.kind;
  if (kind === 'blocked' && e.detail && typeof e.detail === 'object') {
    var t = blockerText(e.detail, first);
    return { tone: t.tone, title: t.title, detail: t.detail, aux: { label: 'Retry', action: f.cmd === 'plan' ? 'plan' : 'install' } };
  }
  if (kind === 'busy') {
    if (e.detail === 'another launcher uses this game folder') return coreErrorLook(e);
    return null;
  }
  if (kind === 'nothing_installed') return null;
  if (kind === 'game_running') {
    return { tone: 'warn', title: FAILED_TITLES[f.cmd] || 'The game is running', detail: 'Close the game first.', aux: null };
  }
  var why = typeof e === 'string' ? e : text(e && e.detail) || text(kind) || 'unknown error';
  return { tone: 'bad', title: FAILED_TITLES[f.cmd] || 'Something went wrong',
    detail: capital(why) + '. The logs have the details.', aux: { label: 'Open logs', action: 'open_logs' } };
}

// " Trying again in 0:40." while an automatic try is due, else nothing.
function retryText() {
  var ui = M.ui;
  if (ui.retryAt === null) return '';
  return ' Trying again in ' + eta(Math.max(0, Math.ceil((ui.retryAt - ui.now) / 1000))) + '.';
}

// Files put right by a repair. `refetched` counts only blobs fetched again, so a file restored
// from the store would read as "0 restored"; the per-file list, when the launcher sends it,
// counts both.
function restoredCount(r) {
  if (!Array.isArray(r.files)) return r.refetched;
  return r.files.filter(function (f) {
    return f && (f.action === 'restored_from_store' || f.action === 'fetched_again');
  }).length;
}

function why(su) {
  var d = su.detail === undefined || su.detail === null ? 'unknown error' : String(su.detail);
  return d.slice(0, 90);
}

function downloadLook(d, live, paused) {
  var stalled = paused ? null : stalledFor();
  if (live) {
    d.detail = line(live, paused);
    d.bar = { pct: pct(live), paused: !!paused };
  } else {
    d.detail = stalled !== null ? waitingText(stalled) : 'Starting...';
    d.bar = { busy: true };
  }
  d.aux = { label: paused ? 'Resume' : 'Pause', action: 'pause' };
}

function describe() {
  var s = M.status;
  var ui = M.ui;
  var su = ui.selfUpdate;
  var suState = su ? su.state : null;
  var b = s.blocker;
  var outdated = !!b && b.kind === 'launcher_outdated';
  var live = liveProgress();
  var repairing = s.phase === 'repairing' || ui.repairing;
  var d = {
    tone: 'ok', title: '', detail: '', bar: null,
    primary: { label: 'Play', action: 'play', disabled: false }, aux: null
  };
  var t;

  // 1. The launcher's own update hides everything else.
  if (suState === 'downloading' || suState === 'installing') {
    d.title = 'Updating the launcher';
    d.primary = { label: 'Updating', action: '', disabled: true };
    if (suState === 'installing') {
      d.detail = 'Installing launcher ' + su.version + '. It restarts by itself.';
      d.bar = { busy: true };
    } else if (su.total) {
      var p = Math.min(100, Math.floor((100 * su.done) / su.total));
      d.detail = 'Launcher ' + su.version + '   ' + p + '%   ' + bytes(su.done) + ' of ' + bytes(su.total);
      d.bar = { pct: p, paused: false };
    } else {
      d.detail = 'Downloading launcher ' + su.version + '...';
      d.bar = { busy: true };
    }
    return d;
  }

  // A game folder the core could not open: nothing else can be true, and Install or Play
  // would only fail again.
  if (ui.coreError) {
    var c = coreErrorLook(ui.coreError);
    d.tone = c.tone;
    d.title = c.title;
    d.detail = c.detail;
    d.aux = c.aux;
    d.primary = c.primary || { label: s.installed ? 'Play' : 'Install', action: '', disabled: true };
    return d;
  }

  // 2.
  if (suState === 'checking' && !s.installed) {
    d.title = 'Checking for launcher updates';
    d.detail = 'Contacting the update server...';
    d.bar = { busy: true };
    d.primary = { label: 'Checking', action: '', disabled: true };
    return d;
  }

  // 3.
  if (suState === 'failed' && !s.game_running && !outdated && s.installed && !repairing) {
    d.tone = 'warn';
    d.title = 'Launcher update failed';
    d.detail = 'Launcher ' + su.version + ' could not be installed: ' + why(su) +
      '. Retry, or get the installer from the website.';
    d.aux = { label: 'Retry', action: 'self_update' };
    return d;
  }

  // 4.
  if (repairing) {
    d.title = 'Repairing game files';
    if (live) {
      d.detail = 'Fetching replacements   ' + line(live, s.paused);
      d.bar = { pct: pct(live), paused: !!s.paused };
    } else {
      d.detail = 'Checking every file against the release...';
      d.bar = { busy: true };
    }
    d.primary = { label: 'Repairing', action: '', disabled: true };
    return d;
  }

  // 5.
  if (s.game_running) {
    d.title = 'Game running';
    d.primary = { label: 'Game running', action: '', disabled: true };
    if (s.phase === 'downloading' && live) {
      d.detail = 'Updating   ' + line(live, s.paused);
      d.bar = { pct: pct(live), paused: !!s.paused };
      d.aux = { label: s.paused ? 'Resume' : 'Pause', action: 'pause' };
    } else if (s.staged) {
      d.detail = 'Update ' + s.staged + ' is ready. It applies when you close the game.';
    } else if (ui.after === 'close') {
      d.detail = 'Enjoy Orvandale.';
    } else {
      d.detail = 'The launcher waits in the taskbar and reopens its window when the game closes.';
    }
    return d;
  }

  // 6.
  if (outdated) {
    t = blockerText(b);
    d.tone = t.tone;
    d.title = t.title;
    if (suState === 'failed' || suState === 'current') {
      d.primary = { label: 'Play', action: '', disabled: true };
      d.aux = { label: 'Retry', action: 'self_update' };
      d.detail = 'Needs launcher ' + b.required + ' (running ' + b.running + '). ' +
        (suState === 'failed'
          ? 'Its update failed: ' + why(su) + '. Retry, or get the installer from the website.'
          : 'It is not published yet; the launcher keeps checking.');
    } else {
      d.detail = t.detail;
      d.bar = { busy: true };
      d.primary = { label: 'Updating', action: '', disabled: true };
    }
    return d;
  }

  // 7.
  var shown = ui.failure ? failureLook(ui.failure, !s.installed) : null;
  if (!s.installed) {
    d.primary = { label: 'Install', action: 'install', disabled: false };
    if (b) {
      t = blockerText(b, true);
      d.tone = t.tone;
      d.title = t.title;
      d.detail = t.detail + retryText();
      d.aux = { label: 'Check again', action: 'install' };
      d.primary.disabled = b.kind === 'signature_invalid' || b.kind === 'replayed_pointer';
    } else if (shown && s.phase !== 'checking' && s.phase !== 'downloading' && s.phase !== 'installing') {
      d.tone = shown.tone;
      d.title = shown.title;
      d.detail = shown.detail + retryText();
      d.aux = shown.aux;
    } else if (s.phase === 'checking') {
      d.title = 'Checking for the latest version';
      d.detail = 'Contacting the update server...';
      d.bar = { busy: true };
      d.primary = { label: 'Checking', action: '', disabled: true };
    } else if (s.phase === 'downloading') {
      d.title = 'Downloading Orvandale';
      downloadLook(d, live, s.paused);
      d.primary = { label: s.paused ? 'Paused' : 'Downloading', action: '', disabled: true };
    } else if (s.phase === 'installing') {
      d.title = 'Verifying files';
      d.detail = 'Checking every file and preparing the game folder. Almost there.';
      d.bar = { busy: true };
      d.primary = { label: 'Verifying', action: '', disabled: true };
    } else if (ui.plan && ui.plan.fits === false) {
      d.tone = 'bad';
      d.title = 'Not enough disk space';
      d.detail = planLine(ui.plan) + '. Free some space or choose another folder in Settings.';
    } else if (ui.plan) {
      d.title = 'Ready to install';
      d.detail = planLine(ui.plan);
    } else {
      // The size is the release's own, known once its file list is read; a guess shown
      // before would be contradicted a moment later.
      d.title = 'Ready to install';
      d.detail = 'Orvandale Online will be installed in ' + (ui.folder || 'your game folder') + '.';
    }
    return d;
  }

  // 8. A release is installed: Play stays enabled whatever else is shown.
  if (b) {
    t = blockerText(b, false);
    d.tone = t.tone;
    d.title = t.title;
    d.detail = t.detail + retryText();
    d.aux = { label: b.kind === 'disk_full' ? 'Check again' : 'Retry', action: 'install' };
  } else if (shown && s.phase !== 'checking' && s.phase !== 'downloading' && s.phase !== 'installing') {
    d.tone = shown.tone;
    d.title = shown.title;
    d.detail = shown.detail + retryText();
    d.aux = shown.aux;
  } else if (ui.crash) {
    d.tone = 'bad';
    d.title = 'The game crashed';
    d.detail = 'It ' + exitText(ui.crash) + ' after ' +
      Math.max(1, Math.round(ui.crash.runtime_ms / 1000)) + ' s.' +
      (s.offer_previous
        ? ' It did this twice; the previous version may work.'
        : ' Try again, or use Repair in Settings.');
    if (s.offer_previous) d.aux = { label: 'Play previous version', action: 'play_previous' };
  } else if (ui.repairReport) {
    var r = ui.repairReport;
    d.title = 'Repair finished';
    d.detail = r.checked + ' files checked, ' + r.bad + ' damaged' +
      (r.bad !== 0 ? ', ' + restoredCount(r) + ' restored' : '') +
      (r.removed_extra !== 0 ? ', ' + r.removed_extra + ' stray removed' : '') + '.';
  } else if (s.phase === 'checking') {
    d.title = 'Checking for updates';
    d.detail = 'Version ' + s.installed + ' is installed.';
    d.bar = { busy: true };
  } else if (s.phase === 'downloading') {
    d.title = 'Downloading update';
    downloadLook(d, live, s.paused);
  } else if (s.phase === 'installing') {
    d.title = 'Verifying update';
    d.detail = 'Checking the new files. You can still play.';
    d.bar = { busy: true };
  } else if (s.staged) {
    d.title = 'Update ready';
    d.detail = 'Version ' + s.staged + ' is applied when you press Play.';
  } else if (s.skipped && s.skipped !== s.installed) {
    d.tone = 'warn';
    d.title = 'Version ' + s.skipped + ' skipped';
    d.detail = 'It crashed on this computer, so you went back to ' + s.installed +
      '. The next release is installed when it comes out.';
  } else {
    d.title = 'Up to date';
    if (s.notice && s.notice.kind === 'pointer_expired') {
      d.tone = 'warn';
      d.detail = 'Version ' + s.installed + '. The update server data is out of date; no updates are installed from it.';
    } else {
      d.detail = 'Version ' + s.installed + '.';
    }
  }
  return d;
}

// ---------------------------------------------------------------- texts for the overlays

function authText(e) {
  var kind = e && e.kind;
  if (kind === 'rejected') {
    return e.detail ? String(e.detail) : 'The account name, email or password is not correct.';
  }
  if (kind === 'offline') return 'The Orvandale website cannot be reached right now. Try again in a moment.';
  if (kind === 'expired') return 'Your launcher login expired. Log in again.';
  if (kind === 'store') return keyringText(e);
  return 'The login service is unavailable. Please try again later.';
}

// The login is kept in the system keyring (the Secret Service); when that is locked or
// missing the player is logged in for now only. Short enough for the account box, whole.
function keyringText(e) {
  var detail = text(e && e.detail).toLowerCase();
  if (detail.indexOf('locked') >= 0) {
    return 'Not remembered: your keyring is locked. Unlock it, or log in again next time.';
  }
  return 'Not remembered: no system keyring. Set one up, or log in again next time.';
}

function folderHint() {
  var ui = M.ui;
  if (ui.choosing) return { text: 'Choose a folder\u2026', bad: false };
  if (ui.moving) return { text: 'Moving the game files. This can take a minute on another drive...', bad: false };
  if (ui.folderMsg) return { text: ui.folderMsg, bad: !!ui.folderMsgBad };
  var c = ui.folderCheck;
  if (c) {
    var parts = [];
    if (c.free_bytes !== null && c.free_bytes !== undefined) parts.push(bytes(c.free_bytes) + ' free');
    if (c.writable === false) parts.push('not writable');
    var warnings = Array.isArray(c.warnings) ? c.warnings : [];
    for (var i = 0; i < warnings.length; i++) parts.push(text(warnings[i]));
    return { text: parts.join(' \u00b7 '), bad: c.writable === false || warnings.length > 0 };
  }
  return { text: '', bad: false };
}

function folderMoveText(e) {
  if (typeof e === 'string') return 'Not moved: ' + e + '.';
  var kind = e && e.kind;
  var detail = e ? e.detail : undefined;
  if (kind === 'refused') return 'Not moved: ' + text(detail) + '.';
  if (kind === 'game_running') return 'Close the game first.';
  if (kind === 'busy') return 'Wait for the update or repair to finish, then try again.';
  if (kind === 'blocked' && detail && detail.kind === 'disk_full') {
    return 'Not moved: that drive needs ' + bytes(detail.needed) + ' free.';
  }
  // The move itself worked; only remembering the new folder for the next
  // start failed, so "Not moved" would be wrong here.
  if (kind === 'io' && typeof detail === 'string' && detail.indexOf('the files moved to') === 0) {
    return 'Moved, but not remembered: ' + detail + '. The next start uses the old folder; choose this one again then.';
  }
  var why = detail && typeof detail === 'object'
    ? (detail.detail !== undefined && detail.detail !== null ? detail.detail : JSON.stringify(detail))
    : detail;
  if (why === undefined || why === null || why === '') why = 'unknown error';
  return 'Not moved: ' + why + '.';
}

var REPAIR_PROBLEMS = {
  missing: 'missing', wrong_size: 'wrong size', wrong_content: 'wrong content',
  unreadable: 'unreadable', extra: 'not part of the game'
};
var REPAIR_ACTIONS = {
  restored_from_store: 'restored from the store', fetched_again: 'downloaded again', removed: 'removed'
};

// One line per file the last repair found bad or extra: its path, what was wrong, what was done.
function repairFileLines(report) {
  var files = report && Array.isArray(report.files) ? report.files : [];
  return files.map(function (f) {
    var problem = REPAIR_PROBLEMS[f.problem] || text(f.problem);
    if (f.problem === 'unreadable' && f.error) problem += ' (' + text(f.error) + ')';
    return text(f.path) + ': ' + problem + ', ' + (REPAIR_ACTIONS[f.action] || text(f.action));
  });
}

function repairHint() {
  if (M.status.game_running) return 'Close the game first.';
  if (lastRepair) return 'Last repair: ' + lastRepair.checked + ' files checked, ' + lastRepair.bad + ' damaged.';
  return 'Checks every file and fixes what is broken or missing.';
}

// The verified pointer in two lines: what it names and where it came from, then its key and
// its validity.
function trustLines(t) {
  if (!t) return ['Not checked yet.'];
  return [
    text(t.channel) + ' \u00b7 ' + text(t.release) + ' \u00b7 seq ' + text(t.seq) + ' \u00b7 from ' + text(t.served_by),
    'key ' + text(t.key_id) + ' \u00b7 signed ' + text(t.signed_at) + ' \u00b7 expires ' + text(t.expires_at) +
      ' \u00b7 ' + (t.within_expiry ? 'valid when checked ' : 'EXPIRED when checked ') + text(t.checked_at)
  ];
}

// A speed as its field shows it: MB/s from 1 MB/s up, KB/s below, at most two decimals;
// an empty field for none.
function speedField(bytesPerSec) {
  if (!bytesPerSec) return { value: '', unit: 'mb' };
  var mb = bytesPerSec >= MB;
  var n = bytesPerSec / (mb ? MB : KB);
  return { value: String(Math.round(n * 100) / 100), unit: mb ? 'mb' : 'kb' };
}

function speedText(bytesPerSec) {
  var f = speedField(bytesPerSec);
  return f.value + (f.unit === 'kb' ? ' KB/s' : ' MB/s');
}

// Bytes per second from what the player typed (a decimal comma is fine): 0 for an empty
// field, null for anything that is not a number.
function parseSpeed(value, unit) {
  var t = String(value === undefined || value === null ? '' : value).trim().replace(',', '.');
  if (t === '') return 0;
  if (!/^(\d+(\.\d*)?|\.\d+)$/.test(t)) return null;
  return Math.round(parseFloat(t) * (unit === 'kb' ? KB : MB));
}

// The download_limit arguments for what the form holds, or the text of why there are none.
// The launcher checks the values themselves and answers with its own words.
function limitArgs(form) {
  var general = parseSpeed(form.speed, form.unit);
  if (general === null) return 'The download limit must be a number, like 2 or 0.5.';
  var args = { download_limit_bytes_per_sec: general, while_playing: form.playing };
  if (form.playing === 'limit') {
    var playing = parseSpeed(form.playingSpeed, form.playingUnit);
    if (playing === null || playing === 0) return 'Enter the speed while playing, like 1 or 0.5.';
    args.while_playing_limit_bytes_per_sec = playing;
  }
  return args;
}

function limitSavedText(l) {
  var general = l.download_limit_bytes_per_sec ? speedText(l.download_limit_bytes_per_sec) : 'no limit';
  var playing = l.while_playing === 'pause' ? 'paused while playing'
    : l.while_playing === 'full' ? 'full speed while playing'
    : speedText(l.while_playing_limit_bytes_per_sec) + ' while playing';
  return 'Saved: ' + general + ', ' + playing + '.';
}

// A plain text from the launcher (an argument it could not read) or its error record, whose
// detail names the setting and what it must be.
function limitRefusedText(e) {
  if (typeof e === 'string') return 'Not saved: ' + e + '.';
  var why = e && typeof e.detail === 'string' && e.detail ? e.detail : (e && e.kind) || 'unknown error';
  return 'Not saved: ' + why + '.';
}

function diagnosticsText() {
  return [
    'Orvandale launcher diagnostics (no secrets)',
    'launcher ' + M.ui.version,
    'status ' + JSON.stringify(M.status),
    'folder ' + M.ui.folder,
    'trust ' + JSON.stringify(M.ui.trust),
    '--- log ---'
  ].concat(M.logs.slice(-60)).join('\n');
}

function versionLine() {
  var t = M.ui.version ? 'launcher v' + M.ui.version : 'launcher';
  if (M.status.installed) t += '  \u00b7  game ' + M.status.installed;
  return t;
}

function settingsVersionLine() {
  var t = 'launcher ' + M.ui.version;
  if (M.status.installed) t += '   game ' + M.status.installed;
  return t;
}

function accountLines() {
  var a = M.ui.account;
  if (a) {
    var second = M.ui.loginNotice ||
      (a.verified === false ? 'Remembered (website offline)' : a.remembered ? 'Signed in, remembered' : 'Signed in');
    return { name: text(a.name), second: second, link: 'Log out', act: 'logout' };
  }
  return { name: 'Not logged in', second: M.ui.loginNotice || 'Log in to skip the client login', link: 'Log in', act: 'login' };
}

var LINKS = [
  ['Create account', '/account/register'],
  ['Manage account', '/account'],
  ['Read all patch notes', '/news'],
  ['Discord', CONFIG.discord]
];

// ---------------------------------------------------------------- log

function note(level, message) {
  M.logs.push(new Date().toISOString() + ' [' + level + '] ' + message);
  while (M.logs.length > LOG_LIMIT) M.logs.shift();
}

// ---------------------------------------------------------------- bridge use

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

// ---------------------------------------------------------------- status and updates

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
  if (copy.blocker && copy.blocker.kind === 'launcher_outdated' && !copy.game_running && !underWay &&
      Date.now() - lastSelfUpdateAt > SELF_UPDATE_MIN_GAP_MS) {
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
    render();
    if (then) then();
  });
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

// ---------------------------------------------------------------- feeds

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

// ---------------------------------------------------------------- settings and overlays

function loadSettings() {
  try {
    var raw = window.localStorage.getItem(SETTINGS_KEY);
    if (!raw) return;
    var v = JSON.parse(raw);
    if (v && typeof v.after === 'string' && v.after) M.ui.after = v.after === 'close' ? 'close' : 'minimize';
  } catch (e) {
    // Blocked storage or bad JSON: keep the default.
  }
}

function setAfter(value) {
  M.ui.after = value === 'close' ? 'close' : 'minimize';
  try {
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify({ after: M.ui.after }));
  } catch (e) {
    // Without storage the choice lasts until the launcher closes.
  }
  render();
}

// `opener` is the control that asked for the view; without one, whatever has
// focus (a button activated from the keyboard) counts.
function setView(view, opener) {
  if (M.ui.view === 'home' && view !== 'home') overlayOpener = opener || document.activeElement;
  M.ui.view = view;
  render();
  if (view === 'login') focusLater('login-name');
  if (view === 'settings') focusLater('settings-close');
}

function canFocus(e) {
  return !!e && e !== document.body && e.isConnected && !e.disabled && typeof e.focus === 'function' && e.getClientRects().length > 0;
}

// Called by render() once the home screen is usable again, whatever closed the
// overlay (Escape, its buttons, a click beside the card, a login or a repair).
function returnFocus() {
  var target = overlayOpener;
  overlayOpener = null;
  // An overlay shown without an opener (a fixture) hands focus to the first
  // control of the title bar.
  if (!canFocus(target)) target = $('btn-settings');
  target.focus();
}

// Tab and Shift+Tab go round the controls of what is shown (the open overlay's,
// else the whole page's) instead of leaving the page: WebKit hands focus past
// the last control to the window, and no key brings it back from there.
function tabStops(scope) {
  var all = scope.querySelectorAll('button, input, select, textarea, [href], [tabindex]');
  return Array.prototype.filter.call(all, function (e) {
    return e.tabIndex >= 0 && !e.closest('[inert]') && canFocus(e);
  });
}

function keepTabInside(ev) {
  if (ev.key !== 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey || ev.defaultPrevented) return;
  var scope = M.ui.view === 'home' ? document.body : $(M.ui.view);
  if (!scope) return;
  var stops = tabStops(scope);
  if (stops.length === 0) return;
  var at = document.activeElement;
  var edge = ev.shiftKey ? stops[0] : stops[stops.length - 1];
  if (at === edge || stops.indexOf(at) < 0) {
    ev.preventDefault();
    (ev.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
  }
}

function focusLater(id) {
  var el = document.getElementById(id);
  if (el) setTimeout(function () { el.focus(); }, 0);
}

function toggleSettings() {
  if (M.ui.view === 'settings') {
    setView('home');
    return;
  }
  setView('settings', $('btn-settings'));
  call('check_folder', {}, function (c) {
    M.ui.folderCheck = c;
    render();
  });
  M.ui.limitMsg = null;
  call('download_limit', {}, function (l) {
    fillLimits(l);
    render();
  }, function (e) {
    note('warn', 'download limit: ' + JSON.stringify(e));
  });
  call('trust', {}, function (t) {
    M.ui.trust = t && typeof t === 'object' ? t : null;
    render();
  }, function (e) {
    note('warn', 'trust: ' + JSON.stringify(e));
  });
}

// The fields show the limits in force; only opening the settings or saving fills them, so
// that a redraw never takes what the player is typing.
function fillLimits(l) {
  if (!l || typeof l !== 'object') return;
  M.ui.limits = l;
  M.ui.playing = l.while_playing === 'full' || l.while_playing === 'pause' ? l.while_playing : 'limit';
  if (typeof document === 'undefined') return;
  var general = speedField(l.download_limit_bytes_per_sec);
  $('limit-speed').value = general.value;
  $('limit-unit').value = general.unit;
  var playing = speedField(l.while_playing_limit_bytes_per_sec);
  $('playing-speed').value = playing.value;
  $('playing-unit').value = playing.unit;
}

function saveLimits() {
  var args = limitArgs({
    speed: $('limit-speed').value, unit: $('limit-unit').value, playing: M.ui.playing,
    playingSpeed: $('playing-speed').value, playingUnit: $('playing-unit').value
  });
  if (typeof args === 'string') {
    M.ui.limitMsg = args;
    M.ui.limitMsgBad = true;
    render();
    return;
  }
  M.ui.savingLimits = true;
  M.ui.limitMsg = null;
  render();
  call('download_limit', args, function (l) {
    M.ui.savingLimits = false;
    fillLimits(l);
    M.ui.limitMsg = limitSavedText(l);
    M.ui.limitMsgBad = false;
    render();
  }, function (e) {
    M.ui.savingLimits = false;
    M.ui.limitMsg = limitRefusedText(e);
    M.ui.limitMsgBad = true;
    note('warn', 'download limit: ' + JSON.stringify(e));
    render();
  });
}

function changeFolder() {
  // A folder the launcher could not open has no files to move: the launcher only switches.
  var unopened = !!M.ui.coreError;
  // The files move only once a folder is chosen; the launcher says when (folder_chosen).
  M.ui.choosing = true;
  M.ui.moving = false;
  M.ui.folderMsg = null;
  render();
  var notMoved = function (e) {
    M.ui.choosing = false;
    M.ui.moving = false;
    M.ui.folderMsgBad = true;
    M.ui.folderMsg = folderMoveText(e);
    note('error', 'change folder: ' + JSON.stringify(e));
    render();
  };
  call('change_folder', {}, function (mv) {
    M.ui.choosing = false;
    M.ui.moving = false;
    if (mv) {
      M.ui.folder = text(mv.to);
      M.ui.folderMsgBad = false;
      M.ui.folderMsg = mv.kind === 'existing'
        ? 'Now using the game files already in this folder. The old folder was left as it was.'
        : unopened ? 'Now using this folder. The game installs here.'
        : 'Game files moved' + (mv.copied ? ' to the other drive.' : '.');
      note('info', 'game folder ' + mv.from + ' -> ' + mv.to);
    }
    render();
    return call('status', {}, function (s) {
      applyStatus(s);
      if (M.status.installed) runInstall();
      else if (!M.status.blocker) askPlan();
    }, notMoved);
  }, notMoved);
}

function doRepair() {
  M.ui.view = 'home';
  M.ui.repairing = true;
  M.ui.repairReport = null;
  render();
  call('repair', {}, function (r) {
    M.ui.repairing = false;
    M.ui.repairReport = r;
    lastRepair = r;
    render();
  }, function (e) {
    M.ui.repairing = false;
    failed(e, 'repair');
  });
}

function openLogs() {
  call('open_logs', {}, null, failedOn('open_logs'));
}

function diagnostics() {
  var t = diagnosticsText();
  var done = function (ok) {
    diagHint = ok ? 'Copied. Paste it into your bug report.' : 'Could not copy.';
    render();
  };
  try {
    if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') {
      done(false);
      return;
    }
    navigator.clipboard.writeText(t).then(function () { done(true); }, function () { done(false); });
  } catch (e) {
    done(false);
  }
}

function login() {
  if (M.ui.loggingIn) return;
  var nameField = document.getElementById('login-name');
  var passField = document.getElementById('login-password');
  var name = nameField.value.trim();
  var password = passField.value;
  var remember = document.getElementById('login-remember').checked;
  if (!name || !password) {
    M.ui.loginError = 'Enter your email or account name and your password.';
    render();
    return;
  }
  if (!bridge()) return;
  M.ui.loginError = null;
  M.ui.loggingIn = true;
  render();
  call('login', { login: name, password: password, remember: remember }, function (account) {
    passField.value = '';
    M.ui.loggingIn = false;
    M.ui.account = account || null;
    M.ui.loginNotice = null;
    M.ui.view = 'home';
    render();
  }, function (e) {
    M.ui.loggingIn = false;
    note('warn', 'login: ' + (e && e.kind));
    passField.value = '';
    if (e && e.kind === 'store') {
      M.ui.account = { name: name, remembered: false, verified: true };
      M.ui.view = 'home';
      M.ui.loginNotice = authText(e);
    } else {
      M.ui.loginError = authText(e);
    }
    render();
  });
}

function logout() {
  M.ui.account = null;
  M.ui.loginNotice = null;
  render();
  call('logout', {}, null, function (e) {
    note('warn', 'logout: the website did not confirm (' + (e && e.kind) + '); forgotten on this computer');
  });
}

// ---------------------------------------------------------------- drawing

function $(id) {
  return document.getElementById(id);
}

function el(tag, cls, content) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (content !== undefined) e.textContent = content;
  return e;
}

function setText(id, value) {
  var e = $(id);
  if (e.textContent !== value) e.textContent = value;
}

function drawButton(btn, look) {
  if (!look) {
    btn.hidden = true;
    btn.dataset.action = '';
    return;
  }
  btn.hidden = false;
  btn.textContent = look.label;
  btn.dataset.action = look.action || '';
  btn.disabled = !!look.disabled;
}

function renderDock() {
  var d = describe();
  var dock = $('dock');
  dock.dataset.tone = d.tone;
  setText('dock-title', d.title);
  setText('dock-detail', d.detail);
  var bar = $('bar');
  var fill = $('bar-fill');
  if (!d.bar) {
    bar.hidden = true;
  } else {
    bar.hidden = false;
    bar.className = 'bar' + (d.bar.busy ? ' busy' : '') + (d.bar.paused ? ' paused' : '');
    fill.style.width = d.bar.busy ? '' : d.bar.pct + '%';
    if (!d.bar.busy) bar.setAttribute('aria-valuenow', String(d.bar.pct));
    else bar.removeAttribute('aria-valuenow');
  }
  var primary = $('primary');
  drawButton(primary, d.primary);
  primary.disabled = !!d.primary.disabled;
  drawButton($('aux'), d.aux);
}

// Rebuilt only when a feed (or a fixture) brought a new list: render() runs on
// every event, and the list's texts can be long.
function renderNews() {
  var news = M.ui.news;
  if (news === drawnNews) return;
  drawnNews = news;
  var list = $('news');
  list.replaceChildren();
  if (!news || news.length === 0) {
    list.appendChild(el('li', 'news-empty', news ? 'No news yet.' : 'News is unavailable right now.'));
    return;
  }
  news.slice(0, 3).forEach(function (item) {
    var li = el('li', 'news-item');
    if (typeof item.url === 'string' && item.url) {
      li.dataset.url = item.url;
      li.classList.add('clickable');
    }
    var head = el('div', 'news-head');
    head.appendChild(el('span', 'news-title', text(item.title)));
    head.appendChild(el('span', 'news-date', text(item.date)));
    li.appendChild(head);
    li.appendChild(el('p', 'news-text', text(item.text)));
    list.appendChild(li);
  });
}

function renderRealm() {
  var online = typeof M.ui.online === 'number';
  var dot = $('realm-dot');
  dot.className = 'dot ' + (online ? 'on' : 'off');
  setText('realm-text', online ? 'Online, ' + M.ui.online + ' players' : 'Realm status unknown');

  // The account box and the links keep their elements and only change their
  // texts: a button replaced on every event would take keyboard focus with it.
  var a = accountLines();
  var box = $('account');
  if (!box.firstChild) {
    box.appendChild(el('div', 'account-name'));
    box.appendChild(el('div', 'account-line'));
    var made = el('button', 'link account-link');
    made.type = 'button';
    box.appendChild(made);
  }
  box.children[0].textContent = a.name;
  box.children[1].textContent = a.second;
  var link = box.children[2];
  if (link.textContent !== a.link) link.textContent = a.link;
  link.dataset.act = a.act;

  var links = $('links');
  if (links.firstChild) return;
  LINKS.forEach(function (pair) {
    if (!pair[1]) return;
    var li = el('li');
    var b = el('button', 'link', pair[0]);
    b.type = 'button';
    b.dataset.url = pair[1];
    li.appendChild(b);
    links.appendChild(li);
  });
}

function renderSettings() {
  var ui = M.ui;
  var s = M.status;
  var folder = $('folder-path');
  setText('folder-path', ui.folder || '...');
  folder.title = ui.folder || '';
  var hint = folderHint();
  setText('folder-hint', hint.text);
  $('folder-hint').classList.toggle('bad', hint.bad);
  var busyPhase = s.phase === 'downloading' || s.phase === 'installing' || s.phase === 'repairing';
  $('btn-change').disabled = !bridge() || ui.choosing || ui.moving || s.game_running || busyPhase || ui.repairing;

  var segs = document.querySelectorAll('[data-after]');
  for (var i = 0; i < segs.length; i++) {
    var on = segs[i].dataset.after === ui.after;
    segs[i].classList.toggle('on', on);
    segs[i].setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  setText('settings-account', ui.account ? text(ui.account.name) : 'Not logged in');
  var accBtn = $('settings-account-btn');
  accBtn.textContent = ui.account ? 'Log out' : 'Log in';
  accBtn.dataset.act = ui.account ? 'logout' : 'login';

  setText('repair-hint', repairHint());
  $('btn-repair').disabled = !s.installed || s.game_running || s.phase === 'repairing' || ui.repairing;
  renderRepairFiles(repairFileLines(lastRepair || ui.repairReport));
  var trust = trustLines(ui.trust);
  setText('trust-what', trust[0]);
  setText('trust-key', trust[1] || '');
  $('trust-key').classList.toggle('bad', !!ui.trust && !ui.trust.within_expiry);
  var plays = document.querySelectorAll('[data-playing]');
  for (var j = 0; j < plays.length; j++) {
    var chosen = plays[j].dataset.playing === ui.playing;
    plays[j].classList.toggle('on', chosen);
    plays[j].setAttribute('aria-pressed', chosen ? 'true' : 'false');
  }
  $('playing-limit').hidden = ui.playing !== 'limit';
  setText('limit-msg', ui.limitMsg || '');
  $('limit-msg').hidden = !ui.limitMsg;
  $('limit-msg').classList.toggle('bad', !!ui.limitMsgBad);
  $('btn-limit-save').disabled = !bridge() || !!ui.savingLimits;
  setText('diag-hint', diagHint);
  setText('settings-version', settingsVersionLine());
}

function renderRepairFiles(lines) {
  var list = $('repair-files');
  list.hidden = lines.length === 0;
  var same = list.children.length === lines.length && lines.every(function (l, i) {
    return list.children[i].textContent === l;
  });
  if (same) return;
  while (list.firstChild) list.removeChild(list.firstChild);
  lines.forEach(function (l) { list.appendChild(el('li', '', l)); });
}

function renderLogin() {
  var err = $('login-error');
  err.hidden = !M.ui.loginError;
  setText('login-error', M.ui.loginError || '');
  var btn = $('login-submit');
  btn.textContent = M.ui.loggingIn ? 'Logging in...' : 'Log in';
  btn.disabled = !!M.ui.loggingIn;
}

function render() {
  if (typeof document === 'undefined') return;
  if (!fixtureMode) M.ui.now = Date.now();
  keepTicking();
  renderDock();
  renderNews();
  renderRealm();
  setText('version', versionLine());
  renderSettings();
  renderLogin();
  var view = M.ui.view;
  $('settings').hidden = view !== 'settings';
  $('login').hidden = view !== 'login';
  // Keep keyboard focus out of the home screen while an overlay covers it.
  $('home').inert = view !== 'home';
  var closed = drawnView !== 'home' && view === 'home';
  drawnView = view;
  if (closed) returnFocus();
}

// ---------------------------------------------------------------- wiring and start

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
      setView('home');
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
      if (ev.target === layer && pressedOn === layer) setView('home');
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
