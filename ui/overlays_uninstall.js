// Uninstalling the game from the settings: the row that offers it, the confirmation that says
// first how much space it frees, its texts, and "Open" for the game folder beside it.
'use strict';

// A folder holding only the launcher's log and a manifest has nothing worth removing; one
// with a download cut short has.
var UNINSTALL_WORTH_BYTES = MB;

// A size as the uninstall texts give it: kilobytes below a megabyte, so that a few saves do
// not read as "0.0 MB".
function spaceText(n) {
  if (typeof n !== 'number' || !isFinite(n) || n < 0) return 'an unknown amount';
  if (n < MB) return Math.max(1, Math.round(n / KB)) + ' KB';
  return bytes(n);
}

// What the uninstall would free with the choices made: the game, and its user folder when
// that goes too; null while it is not known.
function uninstallBytes(space, removeUser) {
  if (!space || typeof space.game_bytes !== 'number') return null;
  var user = typeof space.user_bytes === 'number' ? space.user_bytes : 0;
  return space.game_bytes + (removeUser ? user : 0);
}

function uninstallFreesText(space, removeUser) {
  if (space === 'failed') return 'The launcher could not measure the game folder.';
  var n = uninstallBytes(space, removeUser);
  return n === null ? 'Working out how much space this frees\u2026' : 'This frees ' + spaceText(n) + '.';
}

function uninstallUserText(space) {
  return 'Also remove my saves and game settings (' + spaceText(space && space.user_bytes) + ')';
}

// The settings row's line: what uninstalling would free, or how the last one went.
function uninstallHint() {
  var ui = M.ui;
  if (ui.uninstallMsg) return { text: ui.uninstallMsg, bad: !!ui.uninstallMsgBad };
  var space = ui.uninstallSpace;
  if (!M.status.installed && !uninstallWorthIt()) return { text: 'The game is not installed.', bad: false };
  if (space && typeof space.game_bytes === 'number') {
    return { text: 'Removes the game\u2019s ' + spaceText(space.game_bytes) + ' from this computer.', bad: false };
  }
  return { text: 'Removes the game from this computer.', bad: false };
}

function uninstallWorthIt() {
  var space = M.ui.uninstallSpace;
  return !!space && typeof space.game_bytes === 'number' && space.game_bytes >= UNINSTALL_WORTH_BYTES;
}

// What the player reads once the game is gone; the login's part only when it was asked for.
function uninstalledText(r) {
  var t = 'Uninstalled: ' + spaceText(r && r.freed_bytes) + ' freed.';
  var space = M.ui.uninstallSpace;
  if (r && r.user_folder === 'kept' && space && space.user_bytes > 0) {
    t += ' Your saves and game settings were kept.';
  }
  var login = r && r.login;
  if (login === 'forgotten') t += ' Your login was forgotten.';
  if (login === 'forgotten_here') {
    t += ' Your login was forgotten on this computer; the website could not be told, so it ends when it expires.';
  }
  if (login === 'not_forgotten') {
    var why = r.login_error && r.login_error.detail ? text(r.login_error.detail) : 'the keyring refused';
    t += ' Your login is still remembered (' + why + '). Log out to try again.';
  }
  return t;
}

// A refused or failed uninstall in plain words, with what to do about it. A plain text is
// the shell's own refusal of the request.
function uninstallFailedText(e) {
  if (typeof e === 'string') return 'Not uninstalled: ' + e + '.';
  var kind = e && e.kind;
  var detail = e ? e.detail : undefined;
  if (kind === 'game_running') return 'Close the game first, then uninstall it.';
  if (kind === 'busy' && text(detail).indexOf('another launcher') === 0) {
    return 'Another Orvandale launcher is using this game folder. Close it, then try again.';
  }
  if (kind === 'busy' && text(detail) === 'the game folder moved') {
    return 'The game folder moved. Close the settings, open them again and try once more.';
  }
  if (kind === 'busy') return 'Wait for the update or repair to finish, then try again.';
  if (kind === 'blocked' && detail && detail.kind === 'disk_full') {
    return 'The disk is full, so the launcher could not note the change. Free some space, then try again.';
  }
  if (kind === 'blocked' && detail && detail.kind === 'local_error') {
    return 'Not everything could be removed (' + text(detail.detail) +
      '). Close any program that uses the game folder, then try again.';
  }
  var why = detail && typeof detail === 'object' ? detail.detail : detail;
  if (why === undefined || why === null || why === '') why = kind || 'unknown error';
  return 'Not uninstalled: ' + text(why) + '. The logs have the details.';
}

function openFolderFailedText(e) {
  var why = e && typeof e === 'object' ? e.detail : e;
  return 'Could not open the folder: ' + text(why || 'unknown error') + '.';
}

function askUninstallSize() {
  return call('uninstall_size', {}, function (space) {
    M.ui.uninstallSpace = space && typeof space === 'object' ? space : null;
    render();
  }, function (e) {
    M.ui.uninstallSpace = 'failed';
    note('warn', 'uninstall size: ' + JSON.stringify(e));
    render();
  });
}

function openUninstall() {
  M.ui.view = 'uninstall';
  M.ui.uninstallError = null;
  M.ui.uninstallMsg = null;
  $('uninstall-user').checked = false;
  $('uninstall-forget').checked = false;
  render();
  // The figure is measured again: a download may have added to it since the settings opened.
  askUninstallSize();
  focusLater('uninstall-cancel');
}

// Back to the settings the confirmation came from, with the focus where the player left it.
function closeUninstall() {
  if (M.ui.uninstalling) return;
  M.ui.view = 'settings';
  render();
  focusLater('btn-uninstall');
}

function confirmUninstall() {
  if (M.ui.uninstalling) return;
  var removeUser = $('uninstall-user').checked && !$('uninstall-user-row').hidden;
  var forget = $('uninstall-forget').checked && !$('uninstall-forget-row').hidden;
  M.ui.uninstalling = true;
  M.ui.uninstallError = null;
  render();
  var refresh = function () { return call('status', {}, applyStatus, failedOn('status')); };
  call('uninstall', { forget_login: forget, remove_user_folder: removeUser }, function (r) {
    M.ui.uninstalling = false;
    M.ui.uninstallMsg = uninstalledText(r);
    M.ui.uninstallMsgBad = !!r && r.login === 'not_forgotten';
    if (r && (r.login === 'forgotten' || r.login === 'forgotten_here')) {
      M.ui.account = null;
      M.ui.loginNotice = null;
    }
    note('info', 'uninstalled: ' + JSON.stringify(r));
    // What was shown about the removed game goes with it; nothing tries to install it again.
    M.ui.failure = null;
    M.ui.retryAt = null;
    M.ui.crash = null;
    M.ui.repairReport = null;
    M.ui.plan = null;
    lastRepair = null;
    M.ui.uninstallSpace = null;
    closeUninstall();
    return refresh().then(function () {
      if (!M.status.installed && !M.status.blocker) askPlan();
      askUninstallSize();
    });
  }, function (e) {
    M.ui.uninstalling = false;
    M.ui.uninstallError = uninstallFailedText(e);
    note('error', 'uninstall: ' + JSON.stringify(e));
    render();
    // A removal that stopped half-way has still taken the game away.
    return refresh().then(askUninstallSize);
  });
}

function openGameFolder() {
  call('open_game_folder', {}, null, function (e) {
    M.ui.folderMsg = openFolderFailedText(e);
    M.ui.folderMsgBad = true;
    note('warn', 'open game folder: ' + JSON.stringify(e));
    render();
  });
}

// Escape and a click beside a card close it: the confirmation goes back to the settings,
// every other overlay to the home screen.
function closeOverlay() {
  if (M.ui.view === 'uninstall') closeUninstall();
  else setView('home');
}

function renderUninstall() {
  var ui = M.ui;
  var s = M.status;
  var hint = uninstallHint();
  setText('uninstall-hint', hint.text);
  $('uninstall-hint').classList.toggle('bad', hint.bad);
  var busyPhase = s.phase === 'downloading' || s.phase === 'installing' || s.phase === 'repairing';
  $('btn-uninstall').disabled = !bridge() || s.game_running || busyPhase || !!ui.repairing ||
    !!ui.moving || !!ui.choosing || !!ui.uninstalling || !!ui.coreError ||
    (!s.installed && !uninstallWorthIt());
  $('btn-open-folder').disabled = !bridge() || !!ui.coreError;

  var space = ui.uninstallSpace;
  var userRow = $('uninstall-user-row');
  userRow.hidden = !space || typeof space !== 'object' || !(space.user_bytes > 0);
  setText('uninstall-user-label', uninstallUserText(space));
  $('uninstall-forget-row').hidden = !ui.account;
  setText('uninstall-frees', uninstallFreesText(space, !userRow.hidden && $('uninstall-user').checked));
  var measured = uninstallBytes(space, !userRow.hidden && $('uninstall-user').checked);
  $('uninstall-frees').dataset.bytes = measured === null ? '' : String(measured);
  var err = $('uninstall-error');
  err.hidden = !ui.uninstallError;
  setText('uninstall-error', ui.uninstallError || '');
  var confirm = $('uninstall-confirm');
  confirm.textContent = ui.uninstalling ? 'Uninstalling\u2026' : 'Uninstall';
  confirm.disabled = !!ui.uninstalling || s.game_running;
  $('uninstall-cancel').disabled = !!ui.uninstalling;
}

function wireUninstall() {
  $('btn-open-folder').addEventListener('click', openGameFolder);
  $('btn-uninstall').addEventListener('click', openUninstall);
  $('uninstall-cancel').addEventListener('click', closeUninstall);
  $('uninstall-confirm').addEventListener('click', confirmUninstall);
  $('uninstall-user').addEventListener('change', render);
}
