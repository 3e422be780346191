// The texts of the overlays (account, folder, download limits, repair, diagnostics) and the
// in-page log the diagnostics copy.
'use strict';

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
  // A newer launcher the system's software updates bring stays named here once the dock
  // has told of it.
  var su = M.ui.selfUpdate;
  if (su && su.state === 'system_update') {
    t += '  \u00b7  v' + text(su.version) + ' available from your system\'s software updates';
  }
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

function note(level, message) {
  M.logs.push(new Date().toISOString() + ' [' + level + '] ' + message);
  while (M.logs.length > LOG_LIMIT) M.logs.shift();
}
