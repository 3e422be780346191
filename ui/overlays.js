// The settings, login and diagnostics overlays and the controls in them.
'use strict';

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
  M.ui.uninstallMsg = null;
  askUninstallSize();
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
