// The launcher page's model: its constants, the one model M, and the page-local state
// beside it. Every handler only changes M and calls render(), so events, command results
// and clicks can arrive in any order and the last write wins; describe() decides what the
// dock shows from M alone. The page's scripts are plain scripts, loaded in the order
// index.html names them and sharing one global scope; the last one, main.js, starts the page.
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
// The newest launcher the system's software updates bring that the dock has told of.
var SYSTEM_NOTICE_KEY = 'ol.systemUpdateNotice';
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
    // The newer launcher the dock tells of in this session (a system_update not told before).
    systemNotice: null,
    moving: false, folderMsg: null, folderMsgBad: false, plan: null, trust: null,
    limits: null, playing: 'limit', limitMsg: null, limitMsgBad: false, savingLimits: false,
    // What uninstalling would free ({game_bytes, user_bytes}, or 'failed'), the line the
    // settings show after one, and the confirmation's own state.
    uninstallSpace: null, uninstallMsg: null, uninstallMsgBad: false, uninstalling: false,
    uninstallError: null,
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
