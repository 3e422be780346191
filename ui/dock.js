// What the dock shows: describe() turns the model into the dock's tone, title, detail and
// buttons, one pure function with the failure texts beside it.
'use strict';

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

// The failure's own words, cut at a word before 90 characters so that the sentence around
// them still fits the dock; the log keeps them whole.
function why(su) {
  var d = su.detail === undefined || su.detail === null ? 'unknown error' : String(su.detail);
  if (d.length <= 90) return d;
  var cut = d.lastIndexOf(' ', 89);
  return d.slice(0, cut > 40 ? cut : 89) + '\u2026';
}

// A launcher installed for the whole system leaves its update to the system: the newer
// launcher is news, in the same words the launcher's own command line uses.
function systemUpdateText(version) {
  return 'A newer launcher, ' + text(version) + ', is available: update it with your system\'s software updates';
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

  // 6. Play waits for the launcher the release needs, and says so beside the button: the
  // system's software updates bring it to a launcher installed for the whole system, the
  // launcher's own update to any other.
  if (outdated) {
    t = blockerText(b);
    d.tone = t.tone;
    d.title = t.title;
    var needs = 'This game version needs launcher ' + b.required + ' (running ' + b.running + '). ';
    if (suState === 'system_update') {
      d.primary = { label: 'Play', action: '', disabled: true, note: 'Needs a system update' };
      d.detail = needs + systemUpdateText(su.version) + '.';
    } else if (suState === 'failed' || suState === 'current') {
      d.primary = { label: 'Play', action: '', disabled: true,
        note: suState === 'failed' ? 'Needs the launcher update' : 'Needs launcher ' + b.required };
      d.aux = { label: 'Retry', action: 'self_update' };
      d.detail = needs +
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
  } else if (suState === 'system_update' && ui.systemNotice === su.version) {
    // Told in the session that first heard of it; the version line keeps it afterwards.
    d.title = 'Launcher ' + text(su.version) + ' available';
    d.detail = systemUpdateText(su.version) + '.';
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
