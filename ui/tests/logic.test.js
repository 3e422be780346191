// The page's pure logic: what the dock shows for a model, number formatting,
// login error texts, folder hints and the diagnostics text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp, loadRecords, plain } = require('./load_app');

const MB = 1048576;
const R = '2026.11.11-3';
const RECORDS = loadRecords();

function installed(extra) {
  return Object.assign({}, RECORDS.fresh_status, {
    phase: 'ready', installed: R, previous: '2026.11.10-2', available: R, seq: 42, can_play: true
  }, extra);
}

function fresh(extra) {
  return installed(Object.assign({ installed: null, previous: null, available: null, can_play: false }, extra));
}

function progress(doneMb, totalMb, mbPerSec, phase) {
  return {
    phase: phase || 'downloading', release: R,
    done_bytes: Math.round(doneMb * MB), total_bytes: Math.round(totalMb * MB),
    done_files: 0, total_files: 0, bytes_per_sec: Math.round(mbPerSec * MB)
  };
}

// A space plan of a 14.4 GB release with 2.1 GB of it already in the store.
function plan(extra) {
  const GB = 1024 * MB;
  return Object.assign({
    release: R, download_bytes: Math.round(9 * GB), reused_bytes: Math.round(2.1 * GB),
    release_bytes: Math.round(14.4 * GB), free_bytes: Math.round(52.3 * GB),
    free_after_bytes: Math.round(40 * GB), fits: true
  }, extra);
}

function dockFor(app, model) {
  app.M.status = model.status;
  app.M.progress = model.progress || null;
  app.M.ui = Object.assign(app.initialUi(), model.ui || {});
  return plain(app.describe());
}

const PLAY = { label: 'Play', action: 'play', disabled: false };
const outdated = { kind: 'launcher_outdated', required: '0.4.1', running: '0.4.0' };
const longDetail = 'x'.repeat(85) + 'ABCDEFGHIJ' + 'y'.repeat(105);
const longWords = 'https://updates.orvandale.invalid/updates/v2/launcher/orvandale-launcher: the download ended after 1 of 2 bytes';
const SYSTEM_0_4_1 = 'A newer launcher, 0.4.1, is available: update it with your system\'s software updates';

// Each case names the model and the parts of the description it decides.
const DOCK_CASES = [
  // Rule 1: the launcher's own update wins over everything, even a running game.
  { name: 'launcher installing beats a running game and a blocker',
    status: installed({ game_running: true, blocker: outdated }),
    ui: { selfUpdate: { state: 'installing', version: '0.4.1' } },
    want: { tone: 'ok', title: 'Updating the launcher', detail: 'Installing launcher 0.4.1. It restarts by itself.',
      bar: { busy: true }, primary: { label: 'Updating', action: '', disabled: true }, aux: null } },
  { name: 'launcher download with a known size',
    status: fresh(),
    ui: { selfUpdate: { state: 'downloading', version: '0.4.1', done: Math.round(2.1 * MB), total: Math.round(4.6 * MB) } },
    want: { detail: 'Launcher 0.4.1   45%   2.1 MB of 4.6 MB', bar: { pct: 45, paused: false } } },
  { name: 'launcher download without a size',
    status: installed(),
    ui: { selfUpdate: { state: 'downloading', version: '0.4.1', done: 0, total: null } },
    want: { detail: 'Downloading launcher 0.4.1...', bar: { busy: true } } },
  { name: 'launcher download with a zero size counts as unknown',
    status: installed(),
    ui: { selfUpdate: { state: 'downloading', version: '0.4.1', done: 10, total: 0 } },
    want: { detail: 'Downloading launcher 0.4.1...', bar: { busy: true } } },
  { name: 'launcher download past its announced size stays at 100',
    status: installed(),
    ui: { selfUpdate: { state: 'downloading', version: '0.4.1', done: 5 * MB, total: 4 * MB } },
    want: { bar: { pct: 100, paused: false } } },

  // Rule 2: the launcher check is shown only while nothing is installed.
  { name: 'launcher check on a first start',
    status: fresh(), ui: { selfUpdate: { state: 'checking' } },
    want: { title: 'Checking for launcher updates', detail: 'Contacting the update server...', bar: { busy: true },
      primary: { label: 'Checking', action: '', disabled: true } } },
  { name: 'launcher check with a release installed shows the game state',
    status: installed(), ui: { selfUpdate: { state: 'checking' } },
    want: { title: 'Up to date', primary: PLAY } },

  // Rule 3.
  { name: 'launcher update failed: long reason cut to 90 characters, Play untouched',
    status: installed(), ui: { selfUpdate: { state: 'failed', version: '0.4.1', detail: longDetail } },
    want: { tone: 'warn', title: 'Launcher update failed',
      detail: 'Launcher 0.4.1 could not be installed: ' + longDetail.slice(0, 89) + '\u2026. Retry, or get the installer from the website.',
      primary: PLAY, aux: { label: 'Retry', action: 'self_update' }, bar: null } },
  { name: 'launcher update failed: a long reason of words is cut between two of them',
    status: installed(), ui: { selfUpdate: { state: 'failed', version: '0.4.1', detail: longWords } },
    want: { detail: 'Launcher 0.4.1 could not be installed: ' +
      'https://updates.orvandale.invalid/updates/v2/launcher/orvandale-launcher: the download\u2026' +
      '. Retry, or get the installer from the website.' } },
  { name: 'a launcher installed for the whole system fails nothing when a newer one is published',
    status: installed(), ui: { selfUpdate: { state: 'system_update', version: '0.4.1' }, systemNotice: '0.4.1' },
    want: { tone: 'ok', title: 'Launcher 0.4.1 available', detail: SYSTEM_0_4_1 + '.', primary: PLAY, aux: null, bar: null } },
  { name: 'a newer system launcher told of in an earlier session leaves the dock to the game',
    status: installed(), ui: { selfUpdate: { state: 'system_update', version: '0.4.1' }, systemNotice: null },
    want: { tone: 'ok', title: 'Up to date', aux: null } },
  { name: 'a newer system launcher does not hide the game update under way',
    status: installed({ phase: 'downloading' }), progress: progress(9.3, 26.8, 8.1),
    ui: { selfUpdate: { state: 'system_update', version: '0.4.1' }, systemNotice: '0.4.1' },
    want: { title: 'Downloading update', primary: PLAY } },
  { name: 'a newer system launcher waits behind the first install',
    status: fresh(), ui: { selfUpdate: { state: 'system_update', version: '0.4.1' }, systemNotice: '0.4.1' },
    want: { title: 'Ready to install' } },
  { name: 'launcher update failed without a reason',
    status: installed(), ui: { selfUpdate: { state: 'failed', version: '0.4.1' } },
    want: { detail: 'Launcher 0.4.1 could not be installed: unknown error. Retry, or get the installer from the website.' } },
  { name: 'launcher update failure is not shown while the game runs',
    status: installed({ game_running: true }), ui: { selfUpdate: { state: 'failed', version: '0.4.1', detail: 'x' } },
    want: { title: 'Game running' } },
  { name: 'launcher update failure is not shown during a repair',
    status: installed(), ui: { repairing: true, selfUpdate: { state: 'failed', version: '0.4.1', detail: 'x' } },
    want: { title: 'Repairing game files' } },
  { name: 'launcher update failure is not shown with nothing installed',
    status: fresh(), ui: { selfUpdate: { state: 'failed', version: '0.4.1', detail: 'x' } },
    want: { title: 'Ready to install' } },

  // Rule 4.
  { name: 'repair with live progress',
    status: installed({ phase: 'repairing', can_play: false }), progress: progress(134, 442, 41.2, 'repairing'),
    want: { title: 'Repairing game files',
      detail: 'Fetching replacements   30%   41.2 MB/s   0:07 left   134 MB of 442 MB',
      bar: { pct: 30, paused: false }, primary: { label: 'Repairing', action: '', disabled: true } } },
  { name: 'repair started by the page before any status arrives',
    status: installed(), ui: { repairing: true },
    want: { detail: 'Checking every file against the release...', bar: { busy: true } } },
  { name: 'repair beats a running game',
    status: installed({ phase: 'repairing', game_running: true }),
    want: { title: 'Repairing game files' } },

  // Rule 5.
  { name: 'game running while an update downloads',
    status: installed({ game_running: true, phase: 'downloading' }), progress: progress(9.3, 26.8, 8.1),
    want: { title: 'Game running', detail: 'Updating   34%   8.1 MB/s   0:02 left   9.3 MB of 27 MB',
      bar: { pct: 34, paused: false }, aux: { label: 'Pause', action: 'pause' },
      primary: { label: 'Game running', action: '', disabled: true } } },
  { name: 'game running while the update download is paused',
    status: installed({ game_running: true, phase: 'downloading', paused: true }), progress: progress(9.3, 26.8, 0),
    want: { detail: 'Updating   34%   paused   9.3 MB of 27 MB', bar: { pct: 34, paused: true },
      aux: { label: 'Resume', action: 'pause' } } },
  { name: 'game running with an update staged',
    status: installed({ game_running: true, staged: '2026.11.12-1' }),
    want: { detail: 'Update 2026.11.12-1 is ready. It applies when you close the game.', aux: null, bar: null } },
  { name: 'game running, launcher closes after Play',
    status: installed({ game_running: true }), ui: { after: 'close' },
    want: { detail: 'Enjoy Orvandale.' } },
  { name: 'game running, launcher minimized after Play',
    status: installed({ game_running: true }), ui: { after: 'minimize' },
    want: { detail: 'The launcher waits in the taskbar and reopens its window when the game closes.' } },
  { name: 'game running beats a launcher_outdated blocker',
    status: installed({ game_running: true, blocker: outdated }),
    want: { title: 'Game running' } },

  // Rule 6.
  { name: 'launcher outdated while its update has not answered yet',
    status: installed({ blocker: outdated, can_play: false }),
    want: { tone: 'warn', title: 'Launcher update required',
      detail: 'This game version needs launcher 0.4.1 (running 0.4.0). The launcher updates itself shortly.',
      bar: { busy: true }, primary: { label: 'Updating', action: '', disabled: true }, aux: null } },
  { name: 'launcher outdated and its update failed',
    status: installed({ blocker: outdated, can_play: false }),
    ui: { selfUpdate: { state: 'failed', version: '0.4.1', detail: 'could not reach the update server' } },
    want: { tone: 'warn', bar: null,
      primary: { label: 'Play', action: '', disabled: true, note: 'Needs the launcher update' },
      aux: { label: 'Retry', action: 'self_update' },
      detail: 'This game version needs launcher 0.4.1 (running 0.4.0). Its update failed: could not reach the update server. Retry, or get the installer from the website.' } },
  { name: 'launcher outdated and no newer launcher published',
    status: fresh({ blocker: outdated }), ui: { selfUpdate: { state: 'current' } },
    want: { detail: 'This game version needs launcher 0.4.1 (running 0.4.0). It is not published yet; the launcher keeps checking.',
      primary: { label: 'Play', action: '', disabled: true, note: 'Needs launcher 0.4.1' } } },
  // Installed for the whole system, the launcher cannot fetch its successor: no Retry, no
  // installer, Play says what it waits for.
  { name: 'launcher outdated, installed by the system, the newer one published',
    status: installed({ blocker: outdated, can_play: false }),
    ui: { selfUpdate: { state: 'system_update', version: '0.4.1' }, systemNotice: null },
    want: { tone: 'warn', title: 'Launcher update required', bar: null, aux: null,
      primary: { label: 'Play', action: '', disabled: true, note: 'Needs a system update' },
      detail: 'This game version needs launcher 0.4.1 (running 0.4.0). ' + SYSTEM_0_4_1 + '.' } },

  // Rule 7: first install.
  { name: 'first install offline blames the servers, not the connection, and says when it tries again',
    status: fresh({ blocker: { kind: 'offline', detail: 'http://127.0.0.1:1/channels/alpha.json: host unreachable', cause: 'unreachable', file: null } }),
    ui: { now: 1000000, retryAt: 1040000 },
    want: { tone: 'warn', title: 'Cannot reach the Orvandale servers',
      detail: 'The launcher cannot reach the Orvandale servers. The first install starts when they answer. Trying again in 0:40.',
      primary: { label: 'Install', action: 'install', disabled: false }, aux: { label: 'Check again', action: 'install' } } },
  { name: 'first install offline with no try due says no countdown',
    status: fresh({ blocker: { kind: 'offline', detail: 'x', cause: 'timed_out' } }),
    want: { detail: 'The Orvandale servers stopped answering. The first install starts when they answer.' } },
  { name: 'first install refused for a bad signature',
    status: fresh({ blocker: { kind: 'signature_invalid', detail: 'bad' } }),
    want: { tone: 'bad', title: 'Install refused: bad signature',
      primary: { label: 'Install', action: 'install', disabled: true } } },
  { name: 'first install refused for replayed server data',
    status: fresh({ blocker: { kind: 'replayed_pointer', seen: 42, got: 40 } }),
    want: { title: 'Install refused: outdated server data',
      detail: 'The server offered older data than before (40 after 42). Report this to the team.',
      primary: { label: 'Install', action: 'install', disabled: true } } },
  { name: 'first install without disk space',
    status: fresh({ blocker: { kind: 'disk_full', needed: 1288490189, available: 312475648 } }),
    want: { tone: 'bad', title: 'Not enough disk space',
      detail: 'The install needs 1.2 GB and only 298 MB are free. Free some space, then check again.',
      primary: { label: 'Install', action: 'install', disabled: false } } },
  { name: 'first install with its space plan',
    status: fresh(), ui: { plan: plan({}) },
    want: { tone: 'ok', title: 'Ready to install',
      detail: 'Needs 12.3 GB \u00b7 2.1 GB already here \u00b7 40.0 GB free after',
      primary: { label: 'Install', action: 'install', disabled: false } } },
  { name: 'space plan with nothing in the store and the free space unknown',
    status: fresh(), ui: { plan: plan({ reused_bytes: 0, free_bytes: null, free_after_bytes: null }) },
    want: { detail: 'Needs 14.4 GB' } },
  { name: 'space plan that does not fit says so before Install',
    status: fresh(), ui: { plan: plan({ fits: false, free_bytes: Math.round(4.1 * 1024 * MB), free_after_bytes: 0 }) },
    want: { tone: 'bad', title: 'Not enough disk space',
      detail: 'Needs 12.3 GB \u00b7 2.1 GB already here \u00b7 only 4.1 GB free. Free some space or choose another folder in Settings.',
      primary: { label: 'Install', action: 'install', disabled: false } } },
  { name: 'a blocker wins over the space plan',
    status: fresh({ blocker: { kind: 'offline', detail: 'no server' } }), ui: { plan: plan({}) },
    want: { title: 'Cannot reach the Orvandale servers' } },
  { name: 'first install checking',
    status: fresh({ phase: 'checking' }),
    want: { title: 'Checking for the latest version', bar: { busy: true },
      primary: { label: 'Checking', action: '', disabled: true } } },
  { name: 'first download',
    status: fresh({ phase: 'downloading' }), progress: progress(51, 150, 12.4),
    want: { title: 'Downloading Orvandale', detail: '34%   12.4 MB/s   0:08 left   51 MB of 150 MB',
      bar: { pct: 34, paused: false }, primary: { label: 'Downloading', action: '', disabled: true },
      aux: { label: 'Pause', action: 'pause' } } },
  { name: 'first download paused',
    status: fresh({ phase: 'downloading', paused: true }), progress: progress(51, 150, 0),
    want: { detail: '34%   paused   51 MB of 150 MB', bar: { pct: 34, paused: true },
      primary: { label: 'Paused', action: '', disabled: true }, aux: { label: 'Resume', action: 'pause' } } },
  { name: 'first download with a zero total is not live yet',
    status: fresh({ phase: 'downloading' }), progress: progress(0, 0, 0),
    want: { detail: 'Starting...', bar: { busy: true } } },
  { name: 'first download before any progress',
    status: fresh({ phase: 'downloading' }),
    want: { detail: 'Starting...', bar: { busy: true } } },
  { name: 'first install verifying',
    status: fresh({ phase: 'installing' }),
    want: { title: 'Verifying files', detail: 'Checking every file and preparing the game folder. Almost there.',
      bar: { busy: true }, primary: { label: 'Verifying', action: '', disabled: true } } },
  { name: 'ready to install, folder known, no size guessed before the plan',
    status: fresh({ available: R }), ui: { folder: 'D:\\Games\\Orvandale' },
    want: { tone: 'ok', title: 'Ready to install',
      detail: 'Orvandale Online will be installed in D:\\Games\\Orvandale.',
      primary: { label: 'Install', action: 'install', disabled: false }, aux: null, bar: null } },
  { name: 'ready to install before the folder arrives',
    status: fresh(),
    want: { detail: 'Orvandale Online will be installed in your game folder.' } },

  // Rule 8: installed.
  { name: 'installed, a write that found the disk full says so without made-up sizes',
    status: installed({ blocker: { kind: 'disk_full', needed: 0, available: 0 } }),
    want: { tone: 'bad', detail: 'The game folder\'s drive is full. Free some space, then check again.',
      aux: { label: 'Check again', action: 'install' }, primary: PLAY } },
  { name: 'installed, offline keeps Play',
    status: installed({ blocker: { kind: 'offline', detail: 'no server', cause: 'unreachable' } }),
    ui: { now: 5000, retryAt: 5000 + 299500 },
    want: { tone: 'warn', title: 'Cannot reach the Orvandale servers',
      detail: 'The launcher cannot reach the Orvandale servers. You can play the installed version. Trying again in 5:00.',
      aux: { label: 'Retry', action: 'install' }, primary: PLAY } },
  { name: 'installed, local error',
    status: installed({ blocker: { kind: 'local_error', detail: 'write state.json: denied' } }),
    want: { title: 'Disk problem',
      detail: 'The launcher could not write to the game folder: write state.json: denied. Check the folder, or choose another one in Settings.' } },
  { name: 'installed, an unknown blocker reads as a server problem, its detail left to the diagnostics',
    status: installed({ blocker: { kind: 'something_new', detail: 'http://mirror/huh' } }),
    want: { tone: 'bad', title: 'Update server problem',
      detail: 'The update could not go on: the server answered with something unusable.' } },
  { name: 'a blocker is shown before a crash',
    status: installed({ blocker: { kind: 'server_error', detail: 'manifest hash does not match the pointer' } }),
    ui: { crash: { release: R, code: 1, runtime_ms: 900 } },
    want: { title: 'Update server problem' } },
  { name: 'crash twice offers the previous version',
    status: installed({ offer_previous: true }), ui: { crash: { release: R, code: -1073741819, runtime_ms: 6400 } },
    want: { tone: 'bad', title: 'The game crashed',
      detail: 'It exited with code -1073741819 after 6 s. It did this twice; the previous version may work.',
      aux: { label: 'Play previous version', action: 'play_previous' }, primary: PLAY } },
  { name: 'a short first crash rounds up to one second',
    status: installed(), ui: { crash: { release: R, code: 3, runtime_ms: 200 } },
    want: { detail: 'It exited with code 3 after 1 s. Try again, or use Repair in Settings.', aux: null } },
  { name: 'a crash by a signal names the signal, never "code null"',
    status: installed(), ui: { crash: { release: R, code: null, signal: 'SEGV', runtime_ms: 4200 } },
    want: { detail: 'It crashed (segmentation fault) after 4 s. Try again, or use Repair in Settings.' } },
  { name: 'a crash by a signal the page has no words for',
    status: installed(), ui: { crash: { release: R, code: null, signal: 'XCPU', runtime_ms: 4200 } },
    want: { detail: 'It crashed (signal XCPU) after 4 s. Try again, or use Repair in Settings.' } },
  { name: 'an end without code or signal',
    status: installed(), ui: { crash: { release: R, code: null, runtime_ms: 4200 } },
    want: { detail: 'It stopped without an exit code after 4 s. Try again, or use Repair in Settings.' } },
  { name: 'a release skipped after its crashes is not "up to date"',
    status: installed({ skipped: '2026.11.12-1' }),
    want: { tone: 'warn', title: 'Version 2026.11.12-1 skipped',
      detail: 'It crashed on this computer, so you went back to 2026.11.11-3. The next release is installed when it comes out.',
      primary: PLAY } },
  { name: 'repair report with nothing damaged',
    status: installed(), ui: { repairReport: { release: R, checked: 3980, bad: 0, refetched: 0, removed_extra: 0 } },
    want: { title: 'Repair finished', detail: '3980 files checked, 0 damaged.' } },
  { name: 'repair report with restored and stray files',
    status: installed(), ui: { repairReport: { release: R, checked: 3980, bad: 3, refetched: 3, removed_extra: 1 } },
    want: { detail: '3980 files checked, 3 damaged, 3 restored, 1 stray removed.' } },
  { name: 'repair report counts files restored from the store, not only blobs fetched again',
    status: installed(), ui: { repairReport: { release: R, checked: 10, bad: 2, refetched: 0, removed_extra: 1, files: [
      { path: 'a', problem: 'missing', error: null, action: 'restored_from_store' },
      { path: 'b', problem: 'wrong_size', error: null, action: 'fetched_again' },
      { path: 'c', problem: 'extra', error: null, action: 'removed' }] } },
    want: { detail: '10 files checked, 2 damaged, 2 restored, 1 stray removed.' } },
  { name: 'update check',
    status: installed({ phase: 'checking' }),
    want: { title: 'Checking for updates', detail: 'Version 2026.11.11-3 is installed.', bar: { busy: true }, primary: PLAY } },
  { name: 'update download',
    status: installed({ phase: 'downloading' }), progress: progress(9.3, 26.8, 8.1),
    want: { title: 'Downloading update', detail: '34%   8.1 MB/s   0:02 left   9.3 MB of 27 MB',
      aux: { label: 'Pause', action: 'pause' }, primary: PLAY } },
  { name: 'update verifying',
    status: installed({ phase: 'installing' }),
    want: { title: 'Verifying update', detail: 'Checking the new files. You can still play.', bar: { busy: true }, primary: PLAY } },
  { name: 'update staged',
    status: installed({ staged: '2026.11.12-1' }),
    want: { title: 'Update ready', detail: 'Version 2026.11.12-1 is applied when you press Play.' } },
  { name: 'up to date',
    status: installed(),
    want: { tone: 'ok', title: 'Up to date', detail: 'Version 2026.11.11-3.', bar: null, aux: null, primary: PLAY } },
  { name: 'up to date from expired server data',
    status: installed({ notice: { kind: 'pointer_expired', expires: '2026-11-01T00:00:00Z' } }),
    want: { tone: 'warn',
      detail: 'Version 2026.11.11-3. The update server data is out of date; no updates are installed from it.' } }
];

test('describe() picks the first rule that applies', async (t) => {
  const app = loadApp();
  for (const c of DOCK_CASES) {
    await t.test(c.name, () => {
      const d = dockFor(app, c);
      for (const key of Object.keys(c.want)) {
        assert.deepEqual(d[key], c.want[key], c.name + ': ' + key);
      }
    });
  }
});

test('bytes() switches units at 10 MB and 1 GB', () => {
  const { bytes } = loadApp();
  const cases = [
    [0, '0.0 MB'], [1048575, '1.0 MB'], [5 * MB + MB / 4, '5.3 MB'], [10485759, '10.0 MB'],
    [10485760, '10 MB'], [1073741823, '1024 MB'], [1073741824, '1.0 GB'], [83214000000, '77.5 GB']
  ];
  for (const [n, want] of cases) assert.equal(bytes(n), want, String(n));
});

test('eta() rounds, clamps at zero and adds hours only when needed', () => {
  const { eta } = loadApp();
  const cases = [
    [59.6, '1:00'], [3723, '1:02:03'], [-4, '0:00'], [0, '0:00'], [9.4, '0:09'],
    [599.5, '10:00'], [3599.4, '59:59'], [3600, '1:00:00'], [36000 + 61, '10:01:01']
  ];
  for (const [s, want] of cases) assert.equal(eta(s), want, String(s));
});

test('pct() and line() of a progress record', () => {
  const app = loadApp();
  const p = progress(51, 150, 12.4);
  assert.equal(app.pct(p), 34);
  assert.equal(app.pct({ done_bytes: 7, total_bytes: 5 }), 100, 'never above 100');
  assert.equal(app.pct({ done_bytes: 2, total_bytes: 3 }), 66, 'whole part, not rounded');
  assert.equal(app.line(p, false), '34%   12.4 MB/s   0:08 left   51 MB of 150 MB');
  assert.equal(app.line(p, true), '34%   paused   51 MB of 150 MB');
  assert.equal(app.line(progress(51, 150, 0), false), '34%   51 MB of 150 MB', 'no speed before the first byte');
});

test('login error texts by kind', () => {
  const { authText } = loadApp();
  const cases = [
    [{ kind: 'rejected', detail: 'Your account is banned until Friday.' }, 'Your account is banned until Friday.'],
    [{ kind: 'rejected' }, 'The account name, email or password is not correct.'],
    [{ kind: 'rejected', detail: '' }, 'The account name, email or password is not correct.'],
    [{ kind: 'offline', detail: 'dns' }, 'The Orvandale website cannot be reached right now. Try again in a moment.'],
    [{ kind: 'expired' }, 'Your launcher login expired. Log in again.'],
    // The system keyring, in full: what it means and what to do, never a cut library message.
    [{ kind: 'store', detail: 'read credential: the keyring is locked' },
      'Not remembered: your keyring is locked. Unlock it, or log in again next time.'],
    [{ kind: 'store', detail: 'no Secret Service: Failed to execute child process \u201cdbus-launch\u201d (No such file or directory)' },
      'Not remembered: no system keyring. Set one up, or log in again next time.'],
    [{ kind: 'store' }, 'Not remembered: no system keyring. Set one up, or log in again next time.'],
    [{ kind: 'server', detail: 'HTTP 500' }, 'The login service is unavailable. Please try again later.'],
    ['a plain text error from the shell', 'The login service is unavailable. Please try again later.']
  ];
  for (const [err, want] of cases) assert.equal(authText(err), want, JSON.stringify(err));
});

test('folder hint: moving, then a message, then the folder check', () => {
  const app = loadApp();
  const hint = (ui) => {
    app.M.ui = Object.assign(app.initialUi(), ui);
    return plain(app.folderHint());
  };
  assert.deepEqual(hint({}), { text: '', bad: false });
  assert.deepEqual(hint({ moving: true, folderMsg: 'old', folderMsgBad: true }),
    { text: 'Moving the game files. This can take a minute on another drive...', bad: false });
  assert.deepEqual(hint({ folderMsg: 'Game files moved.', folderCheck: { writable: false, free_bytes: 1, warnings: [] } }),
    { text: 'Game files moved.', bad: false });
  assert.deepEqual(hint({ folderCheck: { writable: false, free_bytes: null, warnings: [] } }),
    { text: 'not writable', bad: true });
  assert.deepEqual(hint({ folderCheck: { writable: true, free_bytes: 83214000000, warnings: [] } }),
    { text: '77.5 GB free', bad: false });
  assert.deepEqual(hint({ folderCheck: { writable: false, free_bytes: 4200000000, warnings: ['the folder is synced by OneDrive', 'x'] } }),
    { text: '3.9 GB free \u00b7 not writable \u00b7 the folder is synced by OneDrive \u00b7 x', bad: true });
});

test('the in-page log keeps 200 lines and diagnostics carry the last 60', () => {
  const app = loadApp();
  for (let i = 1; i <= 250; i++) app.note('info', 'line ' + i);
  assert.equal(app.M.logs.length, 200);
  assert.match(app.M.logs[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[info\] line 51$/);

  app.M.ui.version = '0.7.0';
  app.M.ui.folder = 'C:\\Games\\Orvandale';
  app.M.status = installed();
  const lines = app.diagnosticsText().split('\n');
  assert.equal(lines[0], 'Orvandale launcher diagnostics (no secrets)');
  assert.equal(lines[1], 'launcher 0.7.0');
  assert.deepEqual(JSON.parse(lines[2].slice('status '.length)), installed());
  assert.equal(lines[3], 'folder C:\\Games\\Orvandale');
  assert.equal(lines[4], 'trust null');
  assert.equal(lines[5], '--- log ---');
  const log = lines.slice(6).map((l) => l.replace(/^.* \[info\] /, ''));
  assert.deepEqual(log, Array.from({ length: 60 }, (_, i) => 'line ' + (191 + i)));
});

test('the version lines', () => {
  const app = loadApp();
  assert.equal(app.versionLine(), 'launcher');
  app.M.ui.version = '0.7.0';
  assert.equal(app.versionLine(), 'launcher v0.7.0');
  app.M.status = installed();
  assert.equal(app.versionLine(), 'launcher v0.7.0  \u00b7  game 2026.11.11-3');
  assert.equal(app.settingsVersionLine(), 'launcher 0.7.0   game 2026.11.11-3');
  // A newer launcher the system brings stays named after the dock told of it.
  app.M.ui.selfUpdate = { state: 'system_update', version: '0.7.1' };
  assert.equal(app.versionLine(),
    'launcher v0.7.0  \u00b7  v0.7.1 available from your system\'s software updates  \u00b7  game 2026.11.11-3');
});

test('the repair list names each file, what was wrong and what was done', () => {
  const app = loadApp();
  assert.deepEqual(plain(app.repairFileLines({ files: [
    { path: 'a', problem: 'missing', error: null, action: 'restored_from_store' },
    { path: 'b', problem: 'wrong_size', error: null, action: 'fetched_again' },
    { path: 'c', problem: 'wrong_content', error: null, action: 'fetched_again' },
    { path: 'd', problem: 'unreadable', error: 'Input/output error', action: 'restored_from_store' },
    { path: 'e', problem: 'extra', error: null, action: 'removed' },
    { path: 'f', problem: 'something_new', error: null, action: 'done_otherwise' }
  ] })), [
    'a: missing, restored from the store',
    'b: wrong size, downloaded again',
    'c: wrong content, downloaded again',
    'd: unreadable (Input/output error), restored from the store',
    'e: not part of the game, removed',
    'f: something_new, done_otherwise'
  ]);
  // A report from before the list, or none, shows no list.
  assert.deepEqual(plain(app.repairFileLines({ checked: 3, bad: 0 })), []);
  assert.deepEqual(plain(app.repairFileLines(null)), []);
});

test('the trust lines show the verified pointer and say when its check was outside its window', () => {
  const app = loadApp();
  const t = { channel: 'alpha', release: R, seq: 42, signed_at: 'S', expires_at: 'E', key_id: 'release-1',
    served_by: 'https://u/', checked_at: 'C', within_expiry: true };
  assert.deepEqual(plain(app.trustLines(t)), [
    'alpha \u00b7 ' + R + ' \u00b7 seq 42 \u00b7 from https://u/',
    'key release-1 \u00b7 signed S \u00b7 expires E \u00b7 valid when checked C']);
  assert.match(plain(app.trustLines(Object.assign({}, t, { within_expiry: false })))[1], /EXPIRED when checked C$/);
  assert.deepEqual(plain(app.trustLines(null)), ['Not checked yet.']);
  app.M.ui.trust = t;
  assert.match(app.diagnosticsText(), /\ntrust \{"channel":"alpha",.*"key_id":"release-1"/);
});

test('download limits: the fields show MB/s or KB/s and read what a player types', () => {
  const app = loadApp();
  const shown = [
    [0, { value: '', unit: 'mb' }],
    [MB, { value: '1', unit: 'mb' }],
    [4 * MB, { value: '4', unit: 'mb' }],
    [2.5 * MB, { value: '2.5', unit: 'mb' }],
    [512 * 1024, { value: '512', unit: 'kb' }],
    [1024, { value: '1', unit: 'kb' }],
    [1500000, { value: '1.43', unit: 'mb' }]
  ];
  for (const [bytes, field] of shown) assert.deepEqual(plain(app.speedField(bytes)), field, String(bytes));
  const typed = [
    ['', 'mb', 0], ['  ', 'kb', 0], ['0', 'mb', 0], ['2', 'mb', 2 * MB], ['2.5', 'mb', 2.5 * MB],
    ['0,5', 'mb', 0.5 * MB], ['.5', 'mb', 0.5 * MB], ['300', 'kb', 300 * 1024], [' 1 ', 'kb', 1024],
    ['1.5', 'kb', 1536], ['abc', 'mb', null], ['-1', 'mb', null], ['1e3', 'mb', null], ['2 MB', 'mb', null]
  ];
  for (const [text, unit, bytes] of typed) assert.equal(app.parseSpeed(text, unit), bytes, text + ' ' + unit);
  // What the field shows reads back as the same speed.
  for (const bytes of [MB, 4 * MB, 512 * 1024, 2.5 * MB]) {
    const f = app.speedField(bytes);
    assert.equal(app.parseSpeed(f.value, f.unit), bytes);
  }
});

test('download limits: the arguments sent, what the page refuses itself, and the answers shown', () => {
  const app = loadApp();
  const form = (extra) => Object.assign({ speed: '4', unit: 'mb', playing: 'limit', playingSpeed: '512', playingUnit: 'kb' }, extra);
  assert.deepEqual(plain(app.limitArgs(form())), {
    download_limit_bytes_per_sec: 4 * MB, while_playing: 'limit', while_playing_limit_bytes_per_sec: 512 * 1024
  });
  // Pause and full speed leave the playing limit as it is in the settings file.
  assert.deepEqual(plain(app.limitArgs(form({ speed: '', playing: 'pause', playingSpeed: 'x' }))),
    { download_limit_bytes_per_sec: 0, while_playing: 'pause' });
  assert.equal(app.limitArgs(form({ speed: 'fast' })), 'The download limit must be a number, like 2 or 0.5.');
  assert.equal(app.limitArgs(form({ playingSpeed: '' })), 'Enter the speed while playing, like 1 or 0.5.');
  // Too small a limit is the launcher's to refuse, in its own words.
  assert.equal(app.limitArgs(form({ speed: '0.5', unit: 'kb' })).download_limit_bytes_per_sec, 512);

  assert.equal(app.limitSavedText({ download_limit_bytes_per_sec: 4 * MB, while_playing: 'limit', while_playing_limit_bytes_per_sec: MB }),
    'Saved: 4 MB/s, 1 MB/s while playing.');
  assert.equal(app.limitSavedText({ download_limit_bytes_per_sec: 0, while_playing: 'pause', while_playing_limit_bytes_per_sec: MB }),
    'Saved: no limit, paused while playing.');
  assert.equal(app.limitSavedText({ download_limit_bytes_per_sec: 300 * 1024, while_playing: 'full', while_playing_limit_bytes_per_sec: MB }),
    'Saved: 300 KB/s, full speed while playing.');
  assert.equal(app.limitRefusedText({ kind: 'refused', detail: 'settings file /s.json: download_limit_bytes_per_sec: expected bytes per second, at least 1024, or 0 for no limit' }),
    'Not saved: settings file /s.json: download_limit_bytes_per_sec: expected bytes per second, at least 1024, or 0 for no limit.');
  assert.equal(app.limitRefusedText('the argument "while_playing" of download_limit must be a string'),
    'Not saved: the argument "while_playing" of download_limit must be a string.');
  assert.equal(app.limitRefusedText({ kind: 'io' }), 'Not saved: io.');
});

// What the dock shows when something failed outside the status: the core could not open its
// folder, or a command failed. Never "Ready to install", never an Install that does nothing.
const FAILURE_CASES = [
  { name: 'another launcher holds the folder',
    status: fresh(), ui: { coreError: { kind: 'busy', detail: 'another launcher uses this game folder' } },
    want: { tone: 'bad', title: 'Game folder in use',
      detail: 'Another Orvandale launcher is using this game folder. Close it, then press Retry.',
      primary: { label: 'Install', action: '', disabled: true }, aux: { label: 'Retry', action: 'reopen' } } },
  { name: 'another launcher holds the folder of an installed game',
    status: installed(), ui: { coreError: { kind: 'busy', detail: 'another launcher uses this game folder' } },
    want: { title: 'Game folder in use', primary: { label: 'Play', action: '', disabled: true } } },
  { name: 'a folder the launcher cannot write to',
    status: fresh(),
    ui: { coreError: { kind: 'blocked', detail: { kind: 'local_error', detail: 'create data folder: Permission denied' } } },
    want: { tone: 'bad', title: 'Cannot use the game folder',
      detail: 'Cannot write there: create data folder: Permission denied. Choose another folder, or make it writable and Retry.',
      primary: { label: 'Choose folder', action: 'choose_folder', disabled: false }, aux: { label: 'Retry', action: 'reopen' } } },
  { name: 'a full drive under the folder',
    status: fresh(), ui: { coreError: { kind: 'blocked', detail: { kind: 'disk_full', needed: 0, available: 0 } } },
    want: { title: 'Not enough disk space', primary: { label: 'Choose folder', action: 'choose_folder', disabled: false } } },
  { name: 'a folder path that is not text',
    status: fresh(), ui: { coreError: { kind: 'refused', detail: 'the game folder\'s path is not valid UTF-8' } },
    want: { detail: 'The game folder\'s path is not valid UTF-8. Choose another folder.', aux: null } },
  { name: 'the launcher\'s own folder failed',
    status: fresh(), ui: { coreError: { kind: 'io', detail: 'HOME is not an absolute path' } },
    want: { title: 'The launcher cannot start', detail: 'HOME is not an absolute path. Press Retry, or restart the launcher.',
      primary: { label: 'Install', action: '', disabled: true }, aux: { label: 'Retry', action: 'reopen' } } },
  { name: 'the launcher\'s own update still wins',
    status: fresh(), ui: { coreError: { kind: 'busy', detail: 'x' }, selfUpdate: { state: 'installing', version: '0.4.1' } },
    want: { title: 'Updating the launcher' } },
  { name: 'a failed size check says why instead of a size',
    status: fresh(), ui: { failure: { cmd: 'plan', err: { kind: 'blocked', detail: { kind: 'offline', detail: 'u', cause: 'unreachable' } } },
      now: 1000, retryAt: 11000 },
    want: { tone: 'warn', title: 'Cannot reach the Orvandale servers',
      detail: 'The launcher cannot reach the Orvandale servers. The first install starts when they answer. Trying again in 0:10.',
      primary: { label: 'Install', action: 'install', disabled: false }, aux: { label: 'Retry', action: 'plan' } } },
  { name: 'Play that failed says so, with the logs at hand',
    status: installed(), ui: { failure: { cmd: 'play', err: { kind: 'io', detail: 'start game: Permission denied' } } },
    want: { tone: 'bad', title: 'The game could not start',
      detail: 'Start game: Permission denied. The logs have the details.', aux: { label: 'Open logs', action: 'open_logs' }, primary: PLAY } },
  { name: 'an install that finds work already running is no news',
    status: installed(), ui: { failure: { cmd: 'install', err: { kind: 'busy', detail: 'an update or repair is already running' } } },
    want: { title: 'Up to date' } },
  { name: 'a failure is not shown over a new try under way',
    status: fresh({ phase: 'checking' }), ui: { failure: { cmd: 'install', err: { kind: 'io', detail: 'x' } } },
    want: { title: 'Checking for the latest version' } },
  { name: 'a repair that failed',
    status: installed(), ui: { failure: { cmd: 'repair', err: 'malformed' } },
    want: { title: 'Repair failed', detail: 'Malformed. The logs have the details.' } }
];

test('failures reach the dock with what to do', async (t) => {
  const app = loadApp();
  for (const c of FAILURE_CASES) {
    await t.test(c.name, () => {
      const d = dockFor(app, c);
      for (const key of Object.keys(c.want)) assert.deepEqual(d[key], c.want[key], c.name + ': ' + key);
      assert.notEqual(d.title, 'Ready to install');
      if (d.primary.label === 'Install' && !d.primary.disabled) assert.equal(d.primary.action, 'install');
    });
  }
});

// Download failures in words: the cause and the game file, never the blob's address.
const DOWNLOAD_FAILED_CASES = [
  ['timed_out', 'data/world.pak', 'Could not fetch the game file data/world.pak: the server stopped sending data.'],
  ['refused', 'bin/orvandale', 'Could not fetch the game file bin/orvandale: the server refused the request.'],
  ['damaged', 'data/music.pak', 'Could not fetch the game file data/music.pak: the server sent damaged data.'],
  ['not_found', 'a.bin', 'Could not fetch the game file a.bin: the server does not have it.'],
  ['dropped', 'a.bin', 'Could not fetch the game file a.bin: the connection to the server broke off.'],
  [undefined, undefined, 'Could not fetch a game file: it failed after several tries.']
];

test('a failed download names its cause and file, the address only in the diagnostics', () => {
  const app = loadApp();
  const url = 'http://127.0.0.1:8080/blobs/01/0123456789abcdef0123456789abcdef';
  for (const [cause, file, want] of DOWNLOAD_FAILED_CASES) {
    const blocker = { kind: 'download_failed', detail: url + ': download stalled', cause, file };
    const d = dockFor(app, { status: installed({ blocker }) });
    assert.equal(d.title, 'Download failed');
    assert.equal(d.detail, want, String(cause));
    assert.ok(!d.detail.includes('127.0.0.1'), 'no address in the dock');
    assert.ok(app.diagnosticsText().includes(url), 'the address stays in the diagnostics');
  }
});

// A download with no new byte for five seconds shows the wait, not a speed from before.
const STALL_CASES = [
  { name: 'bytes four seconds ago: still the speed', gap: 4900, paused: false,
    detail: '30%   4.7 MB/s   0:22 left   45 MB of 150 MB' },
  { name: 'nothing for twelve seconds', gap: 12400, paused: false,
    detail: '30%   Waiting for the server\u2026 no data for 12 s   45 MB of 150 MB' },
  { name: 'a paused download is not waiting for the server', gap: 60000, paused: true,
    detail: '30%   paused   45 MB of 150 MB' }
];

test('a stalled download says it waits for the server', () => {
  const app = loadApp();
  for (const c of STALL_CASES) {
    const d = dockFor(app, { status: fresh({ phase: 'downloading', paused: c.paused }), progress: progress(45, 150, 4.7),
      ui: { now: 100000, lastByteAt: 100000 - c.gap } });
    assert.equal(d.detail, c.detail, c.name);
  }
  const early = dockFor(app, { status: fresh({ phase: 'downloading' }), ui: { now: 100000, lastByteAt: 93000 } });
  assert.equal(early.detail, 'Waiting for the server\u2026 no data for 7 s', 'before the first byte too');
});

// A response whose body arrives in `chunks` 64 KiB pieces and says nothing of
// its length, as a chunked answer does; notes how far it was read.
function streamed(chunks) {
  const seen = { read: 0, aborted: false };
  const response = {
    headers: { get: () => null },
    body: {
      getReader: () => ({
        read: () => {
          if (seen.read === chunks) return Promise.resolve({ done: true });
          seen.read++;
          return Promise.resolve({ done: false, value: new Uint8Array(64 * 1024).fill(0x61) });
        }
      })
    }
  };
  return { response, seen, controller: { abort: () => { seen.aborted = true; } } };
}

test('a feed is read no further than 256 KiB, however it arrives', async () => {
  const app = loadApp();
  app.TextDecoder = TextDecoder;
  const small = streamed(4);
  assert.equal((await app.cappedText(small.response, small.controller)).length, 256 * 1024);
  assert.equal(small.seen.aborted, false);

  const endless = streamed(1000);
  await assert.rejects(app.cappedText(endless.response, endless.controller), /larger than 262144 bytes/);
  assert.deepEqual(endless.seen, { read: 5, aborted: true }, 'the download stops at the first piece too many');

  const declared = streamed(1);
  declared.response.headers.get = (name) => (name === 'Content-Length' ? String(20 * MB) : null);
  await assert.rejects(app.cappedText(declared.response, declared.controller), /larger than/);
  assert.deepEqual(declared.seen, { read: 0, aborted: true }, 'a declared length too large is not read at all');
});

test('news fields are cut, cleaned of bidi controls and only scalars', () => {
  const app = loadApp();
  // [the feed's item, the item shown]
  const cases = [
    [{ title: 'a'.repeat(161), date: 7, text: true }, { title: 'a'.repeat(159) + '\u2026', date: '7', text: 'true' }],
    [{ title: 'a'.repeat(158) + '\ud83d\ude00\ud83d\ude00' }, { title: 'a'.repeat(158) + '\u2026', date: '', text: '' }],
    [{ title: 'a\u202eb\u202c\u2066c\u2069\u200e\u200f\u202a\u202b\u202d', summary: { x: 1 } }, { title: 'abc', date: '', text: '' }],
    [{ title: ['x'], date: null, text: null, summary: 's' }, { title: '', date: '', text: 's' }],
    [{ url: '/news/1' }, { title: '', date: '', text: '', url: '/news/1' }],
    [{ url: '/' + 'a'.repeat(511) }, { title: '', date: '', text: '' }],
    [{ url: '/\u202enews' }, { title: '', date: '', text: '' }],
    [{ url: 7 }, { title: '', date: '', text: '' }]
  ];
  for (const [item, want] of cases) {
    assert.deepEqual(plain(app.newsItems([item]))[0], want, JSON.stringify(item).slice(0, 60));
  }
});

// The launcher's records, one of each shape, from the file its own tests check its records
// against: the page's model, its fixtures and its texts must take each as it comes.
test('the page knows every record the launcher sends', async (t) => {
  const app = loadApp();
  const { loadFixtures } = require('./load_app');
  const keys = (o) => Object.keys(o).sort();
  const statusKeys = keys(RECORDS.fresh_status);
  const progressKeys = keys(RECORDS.progress);

  await t.test('statuses and progress have the launcher\'s members', () => {
    assert.deepEqual(keys(plain(app.initialStatus())), statusKeys);
    assert.deepEqual(keys(RECORDS.status), statusKeys);
    assert.deepEqual(keys(installed()), statusKeys);
    for (const [name, fixture] of Object.entries(loadFixtures())) {
      assert.deepEqual(keys(fixture.status), statusKeys, name + ': status');
      if (fixture.progress) assert.deepEqual(keys(fixture.progress), progressKeys, name + ': progress');
    }
  });

  await t.test('every blocker has words of its own', () => {
    const generic = plain(app.blockerText({ kind: 'no_such_kind' }, false)).title;
    for (const [name, blocker] of Object.entries(RECORDS)) {
      if (!name.startsWith('blocker/')) continue;
      for (const first of [true, false]) {
        const look = plain(app.blockerText(blocker, first));
        assert.ok(look.title && look.detail, name);
        if (blocker.kind !== 'server_error') assert.notEqual(look.title, generic, name);
      }
    }
  });

  await t.test('every error of a command reaches the dock, or is news shown elsewhere', () => {
    const shownElsewhere = new Set(['nothing_installed']);
    for (const [name, err] of Object.entries(RECORDS)) {
      if (!name.startsWith('error/')) continue;
      const look = plain(app.failureLook({ cmd: 'install', err: err }, false));
      if (shownElsewhere.has(err.kind)) {
        assert.equal(look, null, name);
      } else {
        assert.ok(look && look.title && look.detail, name);
      }
    }
  });
});

// The uninstall's words: the space in a unit a player reads, a failure of every kind with what
// to do about it, and the login's part only when it was asked for.
test('uninstall texts', async (t) => {
  const app = loadApp();
  await t.test('sizes', () => {
    for (const [n, want] of [[0, '1 KB'], [4096, '4 KB'], [MB - 1, '1024 KB'], [MB, '1.0 MB'],
      [Math.round(1.44 * MB), '1.4 MB'], [190 * MB + 400000, '190 MB'], [3 * 1024 * MB, '3.0 GB'],
      [undefined, 'an unknown amount'], [-1, 'an unknown amount']]) {
      assert.equal(app.spaceText(n), want, String(n));
    }
    const space = { game_bytes: 190 * MB, user_bytes: 12 * MB };
    assert.equal(app.uninstallFreesText(space, false), 'This frees 190 MB.');
    assert.equal(app.uninstallFreesText(space, true), 'This frees 202 MB.');
    assert.equal(app.uninstallFreesText(null, true), 'Working out how much space this frees\u2026');
    assert.equal(app.uninstallFreesText('failed', false), 'The launcher could not measure the game folder.');
  });

  await t.test('every error the launcher sends has its own words', () => {
    const seen = new Map();
    for (const [name, err] of Object.entries(RECORDS)) {
      if (!name.startsWith('error/')) continue;
      const words = app.uninstallFailedText(err);
      assert.ok(!seen.has(words), name + ' reads like ' + seen.get(words) + ': ' + words);
      seen.set(words, name);
    }
    const cases = [
      [{ kind: 'game_running' }, 'Close the game first, then uninstall it.'],
      [{ kind: 'busy', detail: 'an update or repair is already running' },
        'Wait for the update or repair to finish, then try again.'],
      [{ kind: 'busy', detail: 'another launcher uses this game folder' },
        'Another Orvandale launcher is using this game folder. Close it, then try again.'],
      [{ kind: 'blocked', detail: { kind: 'local_error', detail: 'remove releases: Permission denied' } },
        'Not everything could be removed (remove releases: Permission denied). Close any program that uses the game folder, then try again.'],
      [{ kind: 'blocked', detail: { kind: 'disk_full', needed: 0, available: 0 } },
        'The disk is full, so the launcher could not note the change. Free some space, then try again.'],
      [{ kind: 'io', detail: 'the command failed: worker died' },
        'Not uninstalled: the command failed: worker died. The logs have the details.'],
      ['the argument "forget_login" of uninstall must be a boolean',
        'Not uninstalled: the argument "forget_login" of uninstall must be a boolean.']
    ];
    for (const [err, want] of cases) assert.equal(app.uninstallFailedText(err), want, JSON.stringify(err));
  });

  await t.test('the answer', () => {
    app.M.ui = Object.assign(app.initialUi(), { uninstallSpace: { game_bytes: 190 * MB, user_bytes: 4096 } });
    const answer = (extra) => Object.assign({ freed_bytes: 190 * MB, user_folder: 'kept', login: 'kept', login_error: null }, extra);
    const cases = [
      [answer(), 'Uninstalled: 190 MB freed. Your saves and game settings were kept.'],
      [answer({ user_folder: 'removed', freed_bytes: 190 * MB + 4096 }), 'Uninstalled: 190 MB freed.'],
      [answer({ login: 'forgotten' }), 'Uninstalled: 190 MB freed. Your saves and game settings were kept. Your login was forgotten.'],
      [answer({ user_folder: 'removed', login: 'forgotten_here', login_error: { kind: 'offline', detail: 'x' } }),
        'Uninstalled: 190 MB freed. Your login was forgotten on this computer; the website could not be told, so it ends when it expires.'],
      [answer({ user_folder: 'removed', login: 'not_forgotten', login_error: { kind: 'store', detail: 'the keyring is locked' } }),
        'Uninstalled: 190 MB freed. Your login is still remembered (the keyring is locked). Log out to try again.']
    ];
    for (const [r, want] of cases) assert.equal(app.uninstalledText(r), want, JSON.stringify(r));
  });
});
