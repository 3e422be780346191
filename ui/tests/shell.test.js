// The page driven through a scripted stand-in for the launcher shell: the
// start-up order, downloads, crashes, login, folder moves, settings and keys.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { setup, openPage, until, invokedCmds, status, freshStatus, MB, RELEASE, SITE, OTHER_SITE } = require('./harness');
const { loadRecords } = require('./load_app');

let env;
test.before(async () => { env = await setup(); });
test.after(async () => { if (env) await env.close(); });

const dockTitle = (page) => page.textContent('#dock-title');
const dockDetail = (page) => page.textContent('#dock-detail');
const emit = (page, payload) => page.evaluate((p) => window.__shell.emit(p), payload);
const release = (page, key, reply) => page.evaluate(([k, r]) => window.__shell.release(k, r), [key, reply]);
const pendingCall = (page, key) => until(page, (k) => window.__shell.pending(k) > 0, key, key + ' call');

test('start-up: launcher update first, then status, then the game update', async () => {
  const { context, page, errors, requests } = await openPage(env, { shell: { replies: { self_update: 'hold' } } });
  await pendingCall(page, 'self_update');
  const early = await page.evaluate(() => window.__shell.keys());
  assert.deepEqual(early, ['app:version', 'app:website', 'listen:ol://event', 'data_folder', 'account', 'status', 'self_update'],
    'subscribes before it asks for anything, and asks for the launcher update after the first status');
  assert.equal(await page.textContent('#dock-title'), 'Up to date', 'an installed game stays playable during the check');

  await release(page, 'self_update', { ok: { state: 'current' } });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'install');
  const cmds = await invokedCmds(page);
  assert.deepEqual(cmds.slice(0, 6), ['data_folder', 'account', 'status', 'self_update', 'status', 'install'],
    'the status is read again before the game update starts');
  await until(page, () => window.__shell.invoked('status').length === 3, null, 'status after install');
  assert.equal(await page.textContent('#version'), 'launcher v0.7.0  \u00b7  game ' + RELEASE);
  assert.equal(await page.textContent('#realm-text'), 'Online, 37 players');
  assert.deepEqual(requests.slice().sort(), ['https://orvandale.invalid/news.json', 'https://orvandale.invalid/status.json']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('first start without a release waits for the Install button', async () => {
  const { context, page } = await openPage(env, {
    shell: { replies: { status: { ok: freshStatus({ phase: 'idle', available: RELEASE }) }, self_update: 'hold' } }
  });
  await pendingCall(page, 'self_update');
  assert.equal(await dockTitle(page), 'Checking for launcher updates');
  await release(page, 'self_update', { ok: { state: 'current' } });
  await until(page, () => window.__shell.invoked('status').length === 2, null, 'second status');
  await until(page, () => document.getElementById('dock-title').textContent === 'Ready to install', null, 'ready');
  assert.equal(await dockDetail(page), 'Orvandale Online will be installed in C:\\Games\\Orvandale Online.');
  assert.deepEqual(await page.evaluate(() => window.__shell.invoked('install')), [], 'no automatic first install');
  await page.click('#primary');
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'install on click');
  await context.close();
});

test('a first start shows what the install takes before Install is clicked', async () => {
  const GB = 1024 * MB;
  const plan = { release: RELEASE, download_bytes: Math.round(9 * GB), reused_bytes: Math.round(2.1 * GB),
    release_bytes: Math.round(14.4 * GB), free_bytes: Math.round(52.3 * GB),
    free_after_bytes: Math.round(40 * GB), fits: true };
  const { context, page } = await openPage(env, {
    shell: { replies: { status: { ok: freshStatus({ phase: 'idle', available: RELEASE }) }, plan: { ok: plan } } }
  });
  await until(page, () => window.__shell.invoked('plan').length === 1, null, 'plan asked');
  await until(page, () => document.getElementById('dock-detail').textContent.startsWith('Needs'), null, 'plan shown');
  assert.equal(await dockDetail(page), 'Needs 12.3 GB \u00b7 2.1 GB already here \u00b7 40.0 GB free after');
  assert.equal(await dockTitle(page), 'Ready to install');
  assert.deepEqual(await page.evaluate(() => window.__shell.invoked('install')), [], 'nothing downloaded yet');
  await context.close();
});

test('Install clicked while the plan is worked out waits for it instead of finding the folder busy', async () => {
  const { context, page } = await openPage(env, {
    shell: { replies: { status: { ok: freshStatus({ phase: 'idle', available: RELEASE }) }, plan: 'hold' } }
  });
  await pendingCall(page, 'plan');
  await page.click('#primary');
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => window.__shell.invoked('install')), [], 'install waits for the plan');
  await release(page, 'plan', { ok: null });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'install after the plan');
  await context.close();
});

test('a download with progress, pause and resume', async () => {
  const downloading = freshStatus({ phase: 'downloading', available: RELEASE });
  const { context, page } = await openPage(env, {
    shell: { replies: { status: { ok: freshStatus({ available: RELEASE }) }, install: 'hold' } }
  });
  await until(page, () => document.getElementById('primary').dataset.action === 'install', null, 'install button');
  await page.click('#primary');
  await pendingCall(page, 'install');
  await emit(page, Object.assign({ event: 'status' }, downloading));
  assert.equal(await dockDetail(page), 'Starting...');
  assert.equal(await page.getAttribute('#bar', 'class'), 'bar busy');
  await emit(page, { event: 'progress', phase: 'downloading', release: RELEASE, done_bytes: 51 * MB,
    total_bytes: 150 * MB, done_files: 459, total_files: 1350, bytes_per_sec: 12 * MB });
  assert.equal(await dockDetail(page), '34%   12.0 MB/s   0:08 left   51 MB of 150 MB');
  assert.equal(await page.evaluate(() => document.getElementById('bar-fill').style.width), '34%');

  await page.evaluate((s) => window.__shell.setReply('pause', { ok: s }),
    Object.assign({}, downloading, { paused: true }));
  await page.click('#aux');
  await until(page, () => document.getElementById('aux').textContent === 'Resume', null, 'Resume');
  assert.deepEqual(await page.evaluate(() => window.__shell.invoked('pause').map((c) => c.args)), [{ paused: true }]);
  assert.equal(await page.textContent('#primary'), 'Paused');
  assert.equal(await dockDetail(page), '34%   paused   51 MB of 150 MB');
  assert.equal(await page.getAttribute('#bar', 'class'), 'bar paused');

  await page.evaluate((s) => window.__shell.setReply('pause', { ok: s }), downloading);
  await page.click('#aux');
  await until(page, () => document.getElementById('aux').textContent === 'Pause', null, 'Pause');
  assert.deepEqual(await page.evaluate(() => window.__shell.invoked('pause').map((c) => c.args)),
    [{ paused: true }, { paused: false }]);

  // The finished install drops the progress and shows the new state.
  await page.evaluate((s) => window.__shell.setReply('status', { ok: s }), status());
  await release(page, 'install', { ok: { kind: 'installed', release: RELEASE, downloaded_bytes: 150 * MB } });
  await until(page, () => document.getElementById('dock-title').textContent === 'Up to date', null, 'Up to date');
  assert.ok(await page.isHidden('#bar'));
  await context.close();
});

test('a crash twice offers the previous version', async () => {
  const { context, page } = await openPage(env, { shell: {} });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await emit(page, { event: 'game_started', release: RELEASE, pid: 4242 });
  await emit(page, Object.assign({ event: 'status' }, status({ game_running: true, can_play: false })));
  assert.equal(await dockTitle(page), 'Game running');

  await emit(page, { event: 'game_exited', release: RELEASE, code: 3, runtime_ms: 2500, crashed: true });
  await emit(page, { event: 'status', status: status() });
  assert.equal(await dockTitle(page), 'The game crashed');
  assert.equal(await dockDetail(page), 'It exited with code 3 after 3 s. Try again, or use Repair in Settings.');
  assert.ok(await page.isHidden('#aux'));

  await emit(page, { event: 'game_started', release: RELEASE, pid: 4243 });
  assert.equal(await dockTitle(page), 'Up to date', 'a new start clears the crash');
  await emit(page, { event: 'game_exited', release: RELEASE, code: -1073741819, runtime_ms: 6400, crashed: true });
  await emit(page, Object.assign({ event: 'status' }, status({ offer_previous: true })));
  assert.equal(await dockDetail(page),
    'It exited with code -1073741819 after 6 s. It did this twice; the previous version may work.');
  assert.equal(await page.textContent('#aux'), 'Play previous version');

  await page.click('#aux');
  await until(page, () => window.__shell.invoked('play_previous').length === 1, null, 'play_previous');
  assert.equal(await dockTitle(page), 'Up to date');
  const windowOps = await page.evaluate(() => window.__shell.keys().filter((k) => k.startsWith('window:')));
  assert.deepEqual(windowOps, ['window:minimize', 'window:unminimize', 'window:set_focus',
    'window:minimize', 'window:unminimize', 'window:set_focus'], 'After Play "minimize" hides and brings back the window');
  await context.close();
});

test('login card flows', async (t) => {
  const { context, page } = await openPage(env, {
    shell: { replies: { login: 'hold' } }, permissions: ['clipboard-read', 'clipboard-write']
  });
  await until(page, () => window.__shell.invoked('account').length === 1, null, 'start-up');
  const logins = () => page.evaluate(() => window.__shell.invoked('login').map((c) => c.args));
  const openCard = async () => {
    await page.click('#account [data-act="login"]');
    assert.ok(await page.isVisible('#login'));
  };

  await t.test('empty or blank fields make no call', async () => {
    await openCard();
    for (const [name, password] of [['', ''], ['alice', ''], ['   ', 'pw']]) {
      await page.fill('#login-name', name);
      await page.fill('#login-password', password);
      await page.click('#login-submit');
      assert.equal(await page.textContent('#login-error'), 'Enter your email or account name and your password.');
    }
    assert.deepEqual(await logins(), []);
  });

  await t.test('Enter twice sends one trimmed login; a rejection stays on the card', async () => {
    await page.fill('#login-name', '  alice  ');
    await page.fill('#login-password', ' s3cret pass ');
    await page.press('#login-password', 'Enter');
    await page.press('#login-password', 'Enter');
    await pendingCall(page, 'login');
    assert.deepEqual(await logins(), [{ login: 'alice', password: ' s3cret pass ', remember: true }]);
    assert.ok(await page.isHidden('#login-error'), 'the old error goes away while logging in');
    assert.equal(await page.textContent('#login-submit'), 'Logging in...');
    await release(page, 'login', { err: { kind: 'rejected' } });
    await until(page, () => !document.getElementById('login-error').hidden, null, 'error line');
    assert.equal(await page.textContent('#login-error'), 'The account name, email or password is not correct.');
    assert.equal(await page.inputValue('#login-password'), '', 'password emptied after the attempt');
    assert.equal(await page.inputValue('#login-name'), '  alice  ', 'the typed name stays');
  });

  await t.test('Escape keeps the error for the next visit', async () => {
    await page.keyboard.press('Escape');
    assert.ok(await page.isHidden('#login'));
    await openCard();
    assert.equal(await page.textContent('#login-error'), 'The account name, email or password is not correct.');
  });

  await t.test('other error kinds', async () => {
    const cases = [
      [{ kind: 'rejected', detail: 'This account is locked.' }, 'This account is locked.'],
      [{ kind: 'offline', detail: 'dns' }, 'The Orvandale website cannot be reached right now. Try again in a moment.'],
      [{ kind: 'server', detail: 'HTTP 500' }, 'The login service is unavailable. Please try again later.']
    ];
    for (const [err, want] of cases) {
      await page.fill('#login-password', 'pw');
      await page.click('#login-submit');
      await pendingCall(page, 'login');
      await release(page, 'login', { err });
      await until(page, (w) => document.getElementById('login-error').textContent === w, want, want);
    }
  });

  await t.test('"store" logs in without remembering', async () => {
    await page.fill('#login-password', 'pw');
    await page.uncheck('#login-remember');
    await page.click('#login-submit');
    await pendingCall(page, 'login');
    assert.equal((await logins()).pop().remember, false);
    await release(page, 'login', { err: { kind: 'store', detail: 'write credential: the keyring is locked' } });
    await until(page, () => document.getElementById('login').hidden, null, 'card closed');
    assert.equal(await page.textContent('#account .account-name'), 'alice');
    assert.equal(await page.textContent('#account .account-line'), 'Not remembered: your keyring is locked. Unlock it, or log in again next time.');
    assert.equal(await page.textContent('#account [data-act]'), 'Log out');
  });

  await t.test('no password ends up in the log or the diagnostics', async () => {
    await page.click('#btn-settings');
    await page.click('#btn-diag');
    await until(page, () => document.getElementById('diag-hint').textContent !== 'Launcher log and state, no passwords.', null, 'hint');
    assert.equal(await page.textContent('#diag-hint'), 'Copied. Paste it into your bug report.');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^Orvandale launcher diagnostics \(no secrets\)\nlauncher 0\.7\.0\nstatus \{/);
    assert.match(copied, /\[warn\] login: rejected\n/);
    assert.match(copied, /\[warn\] login: store$/);
    for (const secret of ['s3cret', 'Access is denied', 'This account is locked']) {
      assert.ok(!copied.includes(secret), secret + ' is not copied');
    }
  });

  await t.test('a logout the website does not confirm, then a successful login', async () => {
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__shell.setReply('logout', { err: { kind: 'offline', detail: 'x' } }));
    await page.click('#account [data-act="logout"]');
    assert.equal(await page.textContent('#account .account-name'), 'Not logged in');
    assert.equal(await page.textContent('#account .account-line'), 'Log in to skip the client login');
    await until(page, () => window.__shell.invoked('logout').length === 1, null, 'logout');

    await openCard();
    await page.fill('#login-password', 'pw');
    await page.click('#login-submit');
    await pendingCall(page, 'login');
    await release(page, 'login', { ok: { name: 'Alice', remembered: true, verified: true } });
    await until(page, () => document.getElementById('login').hidden, null, 'card closed');
    assert.equal(await page.textContent('#account .account-name'), 'Alice');
    assert.equal(await page.textContent('#account .account-line'), 'Signed in, remembered');
  });
  await context.close();
});

test('a core that cannot open its folder is shown in the dock, and Retry asks again', async () => {
  const busy = { kind: 'busy', detail: 'another launcher uses this game folder' };
  const { context, page } = await openPage(env, { shell: { replies: { status: { err: busy }, data_folder: { err: busy }, install: { err: busy } } } });
  await until(page, () => window.__shell.invoked('status').length === 2, null, 'both status calls');
  await until(page, () => document.getElementById('dock-title').textContent === 'Game folder in use', null, 'busy shown');
  assert.equal(await dockDetail(page), 'Another Orvandale launcher is using this game folder. Close it, then press Retry.');
  assert.ok(await page.isDisabled('#primary'), 'no Install that does nothing');
  assert.equal(await page.textContent('#aux'), 'Retry');

  // The other launcher closed: Retry finds the folder free.
  await page.evaluate((s) => window.__shell.setReply('status', { ok: s }), freshStatus({ phase: 'idle', available: RELEASE }));
  await page.evaluate(() => window.__shell.setReply('data_folder', { ok: '/home/aldric/Games/Orvandale' }));
  await page.click('#aux');
  await until(page, () => document.getElementById('dock-title').textContent === 'Ready to install', null, 'ready after retry');
  await until(page, () => document.getElementById('dock-detail').textContent.includes('/home/aldric/Games/Orvandale'), null, 'folder');
  assert.ok(!(await page.isDisabled('#primary')));
  await context.close();
});

test('a folder the launcher cannot write to offers another folder', async () => {
  const denied = { kind: 'blocked', detail: { kind: 'local_error', detail: 'create data folder: Permission denied' } };
  const { context, page } = await openPage(env, { shell: { replies: { status: { err: denied }, change_folder: 'hold' } } });
  await until(page, () => document.getElementById('dock-title').textContent === 'Cannot use the game folder', null, 'shown');
  assert.match(await dockDetail(page), /create data folder: Permission denied/);
  await page.click('#primary');
  await pendingCall(page, 'change_folder');
  assert.ok(await page.isVisible('#settings'), 'the folder choice happens in the settings');
  await context.close();
});

test('a failed command other than status reaches the dock', async () => {
  const { context, page } = await openPage(env, { shell: { replies: { play: { err: { kind: 'io', detail: 'start game: Permission denied' } } } } });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await until(page, () => document.getElementById('dock-title').textContent === 'Up to date', null, 'up to date');
  await page.click('#primary');
  await until(page, () => document.getElementById('dock-title').textContent === 'The game could not start', null, 'failure shown');
  assert.equal(await dockDetail(page), 'Start game: Permission denied. The logs have the details.');
  await page.click('#aux');
  await until(page, () => window.__shell.invoked('open_logs').length === 1, null, 'open logs');
  await context.close();
});

test('unreachable servers are tried again by themselves, with a countdown and growing gaps', async () => {
  const offline = freshStatus({ phase: 'idle', blocker: { kind: 'offline', detail: 'x', cause: 'unreachable', file: null } });
  const { context, page } = await openPage(env, {
    clock: true,
    shell: { replies: { status: { ok: offline }, install: { err: { kind: 'blocked', detail: offline.blocker } } } }
  });
  await until(page, () => /Trying again in 0:1\d\./.test(document.getElementById('dock-detail').textContent), null, 'countdown');
  assert.match(await dockDetail(page), /^The launcher cannot reach the Orvandale servers\. The first install starts when they answer\. Trying again in 0:10\.$/);
  await page.clock.runFor(4000);
  assert.match(await dockDetail(page), /Trying again in 0:0[67]\./, 'counts down once a second');
  assert.deepEqual(await page.evaluate(() => window.__shell.invoked('install').length), 0);
  await page.clock.runFor(7000);
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'first automatic try');
  await until(page, () => /Trying again in 0:[12]\d\./.test(document.getElementById('dock-detail').textContent), null, 'second gap is longer');
  assert.match(await dockDetail(page), /Trying again in 0:(19|20)\./, "twice the first gap");

  // Check again by hand tries at once and starts the gaps again.
  await page.click('#aux');
  await until(page, () => window.__shell.invoked('install').length === 2, null, 'manual try');
  await until(page, () => /Trying again in 0:10\./.test(document.getElementById('dock-detail').textContent), null, 'reset gap');
  await context.close();
});

test('Retry after a failed download shows the new try at once and its progress', async () => {
  const failedDownload = freshStatus({ phase: 'idle', available: RELEASE,
    blocker: { kind: 'download_failed', cause: 'timed_out', file: 'data/world.pak', detail: 'http://127.0.0.1:9/blobs/ab: download stalled' } });
  const { context, page } = await openPage(env, { clock: true, shell: { replies: { status: { ok: failedDownload }, install: 'hold' } } });
  await until(page, () => document.getElementById('dock-title').textContent === 'Download failed', null, 'failure shown');
  assert.match(await dockDetail(page), /^Could not fetch the game file data\/world\.pak: the server stopped sending data\./);
  await page.click('#aux');
  await pendingCall(page, 'install');
  assert.notEqual(await dockTitle(page), 'Download failed', 'the old failure goes as the new try starts');
  assert.ok(await page.isDisabled('#primary'), 'no Install to press again meanwhile');

  await emit(page, Object.assign({ event: 'status' }, freshStatus({ phase: 'downloading', available: RELEASE })));
  await emit(page, { event: 'progress', phase: 'downloading', release: RELEASE, done_bytes: 45 * MB,
    total_bytes: 150 * MB, done_files: 1, total_files: 9, bytes_per_sec: Math.round(4.7 * MB) });
  assert.equal(await dockDetail(page), '30%   4.7 MB/s   0:22 left   45 MB of 150 MB');
  // The mirror stops sending: after five seconds the speed gives way to the wait.
  await page.clock.runFor(6000);
  await until(page, () => document.getElementById('dock-detail').textContent.includes('Waiting for the server'), null, 'waiting');
  // The redraw comes once a second, so the count may be a second behind the clock.
  assert.match(await dockDetail(page), /^30%   Waiting for the server\u2026 no data for [56] s   45 MB of 150 MB$/);
  await page.clock.runFor(3000);
  assert.match(await dockDetail(page), /^30%   Waiting for the server\u2026 no data for [89] s   45 MB of 150 MB$/);
  // Bytes again: the speed is back.
  await emit(page, { event: 'progress', phase: 'downloading', release: RELEASE, done_bytes: 46 * MB,
    total_bytes: 150 * MB, done_files: 1, total_files: 9, bytes_per_sec: Math.round(4.7 * MB) });
  assert.match(await dockDetail(page), /^30%   4\.7 MB\/s/);
  await context.close();
});

test('folder change messages', async () => {
  const { context, page } = await openPage(env, { shell: { replies: { change_folder: 'hold' } } });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await page.click('#btn-settings');
  await until(page, () => document.getElementById('folder-hint').textContent === '77.5 GB free', null, 'folder check');
  const change = async (reply) => {
    await page.click('#btn-change');
    await pendingCall(page, 'change_folder');
    // Nothing moves while the folder dialog is open; the launcher says when one was chosen.
    assert.equal(await page.textContent('#folder-hint'), 'Choose a folder\u2026');
    assert.ok(await page.isDisabled('#btn-change'));
    await emit(page, { event: 'folder_chosen', folder: 'E:\\Orvandale' });
    assert.equal(await page.textContent('#folder-hint'), 'Moving the game files. This can take a minute on another drive...');
    await release(page, 'change_folder', reply);
    await until(page, () => !document.getElementById('btn-change').disabled, null, 'move finished');
    return [await page.textContent('#folder-hint'), await page.evaluate(() => document.getElementById('folder-hint').classList.contains('bad'))];
  };

  const failures = [
    [{ kind: 'refused', detail: 'the folder is not empty; pick an empty folder or create a new one' },
      'Not moved: the folder is not empty; pick an empty folder or create a new one.'],
    [{ kind: 'game_running' }, 'Close the game first.'],
    [{ kind: 'busy', detail: 'an update or repair is already running' }, 'Wait for the update or repair to finish, then try again.'],
    [{ kind: 'blocked', detail: { kind: 'disk_full', needed: 2147483648, available: 5 } }, 'Not moved: that drive needs 2.0 GB free.'],
    [{ kind: 'blocked', detail: { kind: 'local_error', detail: 'copy store: access denied' } }, 'Not moved: copy store: access denied.'],
    [{ kind: 'io', detail: 'the chosen folder is not a local path' }, 'Not moved: the chosen folder is not a local path.'],
    [{ kind: 'nothing_installed' }, 'Not moved: unknown error.'],
    ['missing argument', 'Not moved: missing argument.']
  ];
  for (const [err, want] of failures) {
    assert.deepEqual(await change({ err }), [want, true], JSON.stringify(err));
  }

  const installsBefore = await page.evaluate(() => window.__shell.invoked('install').length);
  assert.deepEqual(await change({ ok: { from: 'C:\\Games\\Orvandale Online', to: 'E:\\Orvandale', kind: 'empty', copied: true } }),
    ['Game files moved to the other drive.', false]);
  assert.equal(await page.textContent('#folder-path'), 'E:\\Orvandale');
  assert.deepEqual(await change({ ok: { from: 'E:\\Orvandale', to: 'E:\\Old', kind: 'existing', copied: false } }),
    ['Now using the game files already in this folder. The old folder was left as it was.', false]);
  assert.deepEqual(await change({ ok: null }), ['77.5 GB free', false], 'cancelling clears the message');
  await until(page, (n) => window.__shell.invoked('install').length === n + 3, installsBefore,
    'each finished or cancelled move refreshes the status and checks for updates');
  await context.close();
});

test('the download limits: shown as in force when the settings open, saved through the launcher, refusals in its words', async () => {
  const inForce = { download_limit_bytes_per_sec: 4 * MB, while_playing: 'limit', while_playing_limit_bytes_per_sec: 512 * 1024 };
  const { context, page, errors } = await openPage(env, { shell: { replies: { download_limit: { ok: inForce } } } });
  await until(page, () => window.__shell.invoked('status').length >= 1, null, 'start-up');
  await page.click('#btn-settings');
  await until(page, () => document.getElementById('limit-speed').value === '4', null, 'the limit in force shown');
  assert.deepEqual(await page.evaluate(() => window.__shell.invoked('download_limit').map((c) => c.args)), [{}],
    'opening only asks for the limits');
  assert.equal(await page.inputValue('#limit-unit'), 'mb');
  assert.equal(await page.inputValue('#playing-speed'), '512');
  assert.equal(await page.inputValue('#playing-unit'), 'kb');
  assert.equal(await page.getAttribute('[data-playing="limit"]', 'aria-pressed'), 'true');
  assert.ok(await page.isVisible('#playing-speed'));

  // Pause hides the playing limit and leaves it out of the change.
  await page.evaluate(() => window.__shell.setReply('download_limit',
    { ok: { download_limit_bytes_per_sec: 2560 * 1024, while_playing: 'pause', while_playing_limit_bytes_per_sec: 512 * 1024 } }));
  await page.fill('#limit-speed', '2,5');
  await page.click('[data-playing="pause"]');
  assert.ok(await page.isHidden('#playing-speed'));
  await page.click('#btn-limit-save');
  await until(page, () => document.getElementById('limit-msg').textContent.startsWith('Saved'), null, 'saved');
  assert.deepEqual(await page.evaluate(() => window.__shell.invoked('download_limit').at(-1).args),
    { download_limit_bytes_per_sec: 2.5 * MB, while_playing: 'pause' });
  assert.equal(await page.textContent('#limit-msg'), 'Saved: 2.5 MB/s, paused while playing.');
  assert.equal(await page.inputValue('#limit-speed'), '2.5');

  // The launcher's refusal is shown as it words it, and the fields keep what was typed.
  const detail = 'settings file /home/p/.config/orvandale-online/settings.json: download_limit_bytes_per_sec: expected bytes per second, at least 1024, or 0 for no limit';
  await page.evaluate((d) => window.__shell.setReply('download_limit', { err: { kind: 'refused', detail: d } }), detail);
  await page.fill('#limit-speed', '0.5');
  await page.selectOption('#limit-unit', 'kb');
  await page.click('#btn-limit-save');
  await until(page, () => document.getElementById('limit-msg').classList.contains('bad'), null, 'refused');
  assert.equal(await page.textContent('#limit-msg'), 'Not saved: ' + detail + '.');
  assert.equal(await page.inputValue('#limit-speed'), '0.5');
  // What is not a number is not sent at all.
  const sent = (await page.evaluate(() => window.__shell.invoked('download_limit'))).length;
  await page.fill('#limit-speed', 'fast');
  await page.click('#btn-limit-save');
  assert.equal(await page.textContent('#limit-msg'), 'The download limit must be a number, like 2 or 0.5.');
  assert.equal((await page.evaluate(() => window.__shell.invoked('download_limit'))).length, sent);
  assert.deepEqual(errors, []);
  await context.close();
});

test('After Play is stored and survives a reload; Escape closes overlays', async () => {
  const { context, page } = await openPage(env, { shell: {} });
  await until(page, () => window.__shell.invoked('status').length >= 1, null, 'start-up');
  await page.click('#btn-settings');
  assert.equal(await page.getAttribute('[data-after="minimize"]', 'aria-pressed'), 'true');
  await page.click('[data-after="close"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('ol.settings')), '{"after":"close"}');

  await page.reload();
  await until(page, () => window.__shell.invoked('status').length >= 1, null, 'start-up after reload');
  assert.ok(await page.isHidden('#settings'), 'the page starts on the home view');
  await page.click('#btn-settings');
  assert.equal(await page.getAttribute('[data-after="close"]', 'aria-pressed'), 'true');
  await page.click('#btn-settings');
  assert.ok(await page.isHidden('#settings'), 'the gear toggles the settings');

  await emit(page, { event: 'game_started', release: RELEASE, pid: 1 });
  await until(page, () => window.__shell.keys().includes('window:close'), null, 'window close');

  await page.evaluate(() => localStorage.setItem('ol.settings', 'not json'));
  await page.reload();
  await page.click('#btn-settings');
  assert.equal(await page.getAttribute('[data-after="minimize"]', 'aria-pressed'), 'true', 'bad storage falls back');

  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#settings'));
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#settings') && await page.isHidden('#login'), 'Escape at home does nothing');
  await page.click('#account [data-act="login"]');
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#login'));
  await context.close();
});

test('events: launcher update, account, log and a nested status', async () => {
  const { context, page } = await openPage(env, { shell: {} });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await emit(page, { event: 'launcher_update', state: 'downloading', version: '0.7.1', done: 0, total: null });
  assert.equal(await dockDetail(page), 'Downloading launcher 0.7.1...');
  await emit(page, { event: 'launcher_update', state: 'check_failed', detail: 'nope' });
  assert.equal(await dockDetail(page), 'Downloading launcher 0.7.1...', 'failed checks are ignored');
  await emit(page, { event: 'launcher_update', state: 'current' });

  await emit(page, { event: 'status', status: status({ phase: 'checking' }) });
  assert.equal(await dockTitle(page), 'Checking for updates');
  await emit(page, Object.assign({ event: 'status' }, status()));
  assert.equal(await dockTitle(page), 'Up to date');

  await emit(page, { event: 'account', account: { name: 'Alice', remembered: true, verified: false },
    error: { kind: 'offline', detail: 'x' } });
  assert.equal(await page.textContent('#account .account-line'), 'Website offline; the game will ask.');
  await emit(page, { event: 'account', account: null, error: { kind: 'expired' } });
  assert.equal(await page.textContent('#account .account-name'), 'Not logged in');
  assert.equal(await page.textContent('#account .account-line'), 'Login expired. Log in again.');

  // A channel that needs a newer launcher asks for one, at most once a minute.
  const outdated = status({ can_play: false, blocker: { kind: 'launcher_outdated', required: '0.8.0', running: '0.7.0' } });
  const before = await page.evaluate(() => window.__shell.invoked('self_update').length);
  await emit(page, Object.assign({ event: 'status' }, outdated));
  await emit(page, Object.assign({ event: 'status' }, outdated));
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__shell.invoked('self_update').length), before,
    'the start-up check was less than a minute ago');
  await context.close();
});

// Installed for the whole system, the launcher cannot fetch its successor: the page tells of it
// calmly, in the session that first hears of it, and never offers a Retry that cannot help.
test('a launcher installed by the system tells of a newer one once and never as a failure', async () => {
  const systemUpdate = { ok: loadRecords()['launcher_update/system_update'] };
  const notice = 'A newer launcher, 0.7.1, is available: update it with your system\'s software updates';
  const { context, page, errors } = await openPage(env, { clock: true, shell: { replies: { self_update: systemUpdate } } });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await until(page, () => document.getElementById('dock-title').textContent === 'Launcher 0.7.1 available', null, 'notice');
  assert.equal(await dockDetail(page), notice + '.');
  assert.ok(await page.isHidden('#aux'), 'nothing to retry');
  assert.equal(await page.isEnabled('#primary'), true, 'the installed game plays on');
  assert.ok((await page.textContent('#version')).includes('v0.7.1 available from your system\'s software updates'));

  // The next start finds it told: the dock is the game's again, the version line keeps the news.
  await page.reload();
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up again');
  await until(page, () => window.__shell.invoked('status').length === 3, null, 'status after install');
  assert.equal(await dockTitle(page), 'Up to date');
  assert.ok((await page.textContent('#version')).includes('v0.7.1 available from your system\'s software updates'));

  // A release that needs it: Play waits and says for what; asking again, even a minute later,
  // cannot bring it and would only flash "Updating".
  await page.clock.fastForward('01:05');
  const asked = await page.evaluate(() => window.__shell.invoked('self_update').length);
  await emit(page, Object.assign({ event: 'status' },
    status({ can_play: false, blocker: { kind: 'launcher_outdated', required: '0.7.1', running: '0.7.0' } })));
  assert.equal(await dockTitle(page), 'Launcher update required');
  assert.equal(await dockDetail(page), 'This game version needs launcher 0.7.1 (running 0.7.0). ' + notice + '.');
  assert.equal(await page.isDisabled('#primary'), true);
  assert.equal(await page.textContent('#primary-note'), 'Needs a system update');
  assert.equal(await page.getAttribute('#primary', 'aria-describedby'), 'primary-note');
  assert.ok(await page.isHidden('#aux'), 'no Retry');
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__shell.invoked('self_update').length), asked);
  assert.deepEqual(errors, []);
  await context.close();
});

test('feeds are shown as text and failures leave the panels as they were', async () => {
  const hostile = [
    { title: '<img src=x onerror=alert(1)>', date: '2026-11-12', text: '<b>bold</b>' },
    { title: 'Two', date: '2026-11-11', summary: 'From the summary' },
    { title: 'Three' }, { title: 'Four' }, { title: 'Five' }
  ];
  const { context, page } = await openPage(env, { shell: {}, feeds: { news: hostile, status: { online: 'many' } } });
  await until(page, () => document.querySelectorAll('.news-item').length === 3, null, 'news');
  const items = await page.locator('.news-item').evaluateAll((els) => els.map((e) =>
    ['.news-title', '.news-date', '.news-text'].map((sel) => e.querySelector(sel).textContent)));
  assert.deepEqual(items, [
    ['<img src=x onerror=alert(1)>', '2026-11-12', '<b>bold</b>'],
    ['Two', '2026-11-11', 'From the summary'],
    ['Three', '', '']
  ]);
  assert.equal(await page.locator('.news img, .news b').count(), 0, 'no markup from the feed');
  assert.equal(await page.textContent('#realm-text'), 'Realm status unknown', 'a non-number is not a player count');
  await context.close();

  const failed = await openPage(env, { shell: {}, feeds: { newsStatus: 500, statusStatus: 503 } });
  await until(failed.page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await failed.page.waitForTimeout(100);
  assert.equal(await failed.page.textContent('#news'), 'News is unavailable right now.');
  assert.equal(await failed.page.textContent('#realm-text'), 'Realm status unknown');
  await failed.context.close();

  const empty = await openPage(env, { shell: {}, feeds: { news: { items: [] } } });
  await until(empty.page, () => document.getElementById('news').textContent === 'No news yet.', null, 'empty news');
  await empty.context.close();
});

test('feeds and links go to the website the launcher names', async (t) => {
  // [what the launcher answers, where the page then goes]
  const cases = [
    ['its website', { ok: OTHER_SITE }, OTHER_SITE],
    ['a value that is not an origin', { ok: OTHER_SITE + '/news;x' }, SITE],
    ['an error', { err: 'not allowed: app-website' }, SITE]
  ];
  for (const [what, reply, want] of cases) {
    await t.test(what, async () => {
      const news = { items: [{ title: 'First', date: '2026-11-11', text: 'One', url: '/news/1' }] };
      const { context, page, requests, blocked } = await openPage(env, {
        shell: { replies: { 'app:website': reply } }, feeds: { site: want, news }
      });
      await until(page, () => document.querySelectorAll('.news-item').length === 1, null, 'news');
      await until(page, () => document.getElementById('realm-text').textContent === 'Online, 37 players', null, 'realm');
      assert.deepEqual(requests.slice().sort(), [want + '/news.json', want + '/status.json']);
      assert.deepEqual(blocked, []);
      await page.click('text=Read all patch notes');
      await page.click('.news-item');
      await until(page, () => window.__shell.invoked('open_url').length === 2, null, 'two links opened');
      const urls = await page.evaluate(() => window.__shell.invoked('open_url').map((c) => c.args.url));
      assert.deepEqual(urls, [want + '/news', want + '/news/1']);
      await context.close();
    });
  }
});

test('a link clicked before the launcher names its website waits for it', async () => {
  const { context, page } = await openPage(env, {
    shell: { replies: { 'app:website': 'hold' } }, feeds: { site: OTHER_SITE }
  });
  await until(page, () => window.__shell.invoked('status').length >= 1, null, 'start-up');
  await page.click('text=Create account');
  await page.waitForTimeout(100);
  assert.deepEqual(await page.evaluate(() => window.__shell.invoked('open_url')), [], 'not to the placeholder');
  await release(page, 'app:website', { ok: OTHER_SITE });
  await until(page, () => window.__shell.invoked('open_url').length === 1, null, 'open_url');
  const urls = await page.evaluate(() => window.__shell.invoked('open_url').map((c) => c.args.url));
  assert.deepEqual(urls, [OTHER_SITE + '/account/register']);
  await until(page, () => document.getElementById('realm-text').textContent === 'Online, 37 players', null, 'realm');
  await context.close();
});

test('a hostile news feed: too large is a failure, long fields are cut, text runs in its order', async () => {
  const huge = 'A'.repeat(2 * MB);
  const large = await openPage(env, {
    shell: {}, feeds: { news: { items: [{ title: huge, date: '2026-11-12', text: huge }] } }
  });
  await until(large.page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await until(large.page, () => document.getElementById('realm-text').textContent === 'Online, 37 players', null, 'realm');
  await large.page.waitForTimeout(200);
  assert.equal(await large.page.textContent('#news'), 'News is unavailable right now.');
  assert.equal(await large.page.evaluate(() => M.ui.news), null, 'the model is left as it was');
  await large.context.close();

  const long = 'x'.repeat(20000);  // four of them stay under the feed's limit
  const items = [
    { title: long, date: long, text: long, url: '/n/' + long },
    { title: '\u202eevil.exe\u202c txt.', date: '\u2066\u200f2026\u2069', text: 'a\u202bb\u202dc\u200e', url: '/n/\u202e1' },
    { title: 'emoji ' + '\ud83d\ude00'.repeat(100), url: 'https://elsewhere.example/read' }
  ];
  const { context, page } = await openPage(env, { shell: {}, feeds: { news: { items } } });
  await until(page, () => document.querySelectorAll('.news-item').length === 3, null, 'news');
  const shown = await page.evaluate(() => M.ui.news);
  assert.ok(shown[0].title.length <= 160 && shown[0].title.endsWith('\u2026'), 'title cut: ' + shown[0].title.length);
  assert.ok(shown[0].date.length <= 40, 'date cut');
  assert.ok(shown[0].text.length <= 600, 'text cut');
  assert.equal(shown[0].url, undefined, 'an address too long for open_url is dropped, not cut');
  assert.deepEqual([shown[1].title, shown[1].date, shown[1].text, shown[1].url],
    ['evil.exe txt.', '2026', 'abc', undefined], 'no bidi controls');
  assert.ok(!/[\ud800-\udbff]\u2026$/.test(shown[2].title), 'no half of a surrogate pair before the cut');
  assert.equal(shown[2].url, 'https://elsewhere.example/read');
  assert.equal(await page.locator('.news-item.clickable').count(), 1, 'only the item with a usable address');
  await context.close();
});

test('realm status shows only a whole number of players in range', async (t) => {
  // [the feed's online value, the text shown]
  const cases = [
    [0, 'Online, 0 players'],
    [10000000, 'Online, 10000000 players'],
    [1e308, 'Realm status unknown'],
    [-5, 'Realm status unknown'],
    [3.5, 'Realm status unknown'],
    [10000001, 'Realm status unknown'],
    ['12', 'Realm status unknown'],
    [null, 'Realm status unknown']
  ];
  for (const [online, want] of cases) {
    await t.test(String(online), async () => {
      const { context, page, requests } = await openPage(env, { shell: {}, feeds: { status: { online } } });
      await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
      for (let i = 0; i < 100 && !requests.some((u) => u.endsWith('/status.json')); i++) await page.waitForTimeout(20);
      await page.waitForTimeout(100);
      assert.equal(await page.textContent('#realm-text'), want);
      assert.equal(await page.getAttribute('#realm-dot', 'class'), want === 'Realm status unknown' ? 'dot off' : 'dot on');
      await context.close();
    });
  }
});

test('events redraw the dock without rebuilding the news list', async () => {
  const { context, page } = await openPage(env, { shell: {} });
  await until(page, () => document.querySelectorAll('.news-item').length === 3, null, 'news');
  await page.evaluate(() => { window.__first = document.querySelector('.news-item'); });
  await emit(page, Object.assign({ event: 'status' }, status({ phase: 'checking' })));
  await emit(page, { event: 'log', level: 'info', message: 'x' });
  assert.equal(await dockTitle(page), 'Checking for updates');
  assert.ok(await page.evaluate(() => window.__first.isConnected), 'the same list is still shown');
  await context.close();
});

test('Tab and Shift+Tab go round inside the page and inside an open overlay', async (t) => {
  const { context, page } = await openPage(env, { shell: {} });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    return a === document.body ? 'body' : a.id ? '#' + a.id : a.textContent;
  });
  const lastOf = (sel) => page.evaluate((s) => {
    const all = [...document.querySelectorAll(s + ' button, ' + s + ' input, ' + s + ' select')]
      .filter((e) => !e.disabled && e.getClientRects().length > 0);
    all[all.length - 1].focus();
    return all[all.length - 1].id || all[all.length - 1].textContent;
  }, sel);
  await t.test('home', async () => {
    const last = await lastOf('#home');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), '#btn-settings', 'Tab after ' + last);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), '#' + last, 'Shift+Tab from the first control');
  });
  await t.test('settings', async () => {
    await page.click('#btn-settings');
    await until(page, () => document.activeElement.id === 'settings-close', null, 'focus in the card');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), '#btn-open-folder', 'Tab after Close');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), '#settings-close', 'Shift+Tab from the first control of the card');
    await page.keyboard.press('Escape');
  });
  await t.test('login', async () => {
    await page.click('#account .account-link');
    await until(page, () => document.activeElement.id === 'login-name', null, 'focus in the card');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), '#login-submit', 'Shift+Tab from the name');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), '#login-name', 'Tab after Log in');
    await page.keyboard.press('Escape');
  });
  await context.close();
});

test('every 30 minutes the game update and the feeds run again', async () => {
  const { context, page, requests } = await openPage(env, { shell: {}, clock: true });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await until(page, () => document.querySelectorAll('.news-item').length === 3, null, 'news');
  await page.clock.fastForward('29:00');
  assert.equal(await page.evaluate(() => window.__shell.invoked('install').length), 1);
  await page.clock.fastForward('01:01');
  await until(page, () => window.__shell.invoked('install').length === 2, null, 'second install');
  const newsFetches = () => requests.filter((u) => u.endsWith('/news.json')).length;
  for (let i = 0; i < 100 && newsFetches() < 2; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(newsFetches(), 2, 'the feeds are fetched again');
  await context.close();
});

test('title bar buttons and links reach the shell', async () => {
  const { context, page } = await openPage(env, { shell: {} });
  await until(page, () => window.__shell.invoked('status').length >= 1, null, 'start-up');
  await page.click('#btn-min');
  await page.mouse.move(300, 18);
  await page.mouse.down();
  await page.mouse.up();
  await page.click('text=Create account');
  await page.click('#btn-close');
  await until(page, () => window.__shell.keys().includes('window:close'), null, 'close');
  const keys = await page.evaluate(() => window.__shell.keys().filter((k) => k.startsWith('window:')));
  assert.deepEqual(keys, ['window:minimize', 'window:start_dragging', 'window:close']);
  const urls = await page.evaluate(() => window.__shell.invoked('open_url').map((c) => c.args.url));
  assert.deepEqual(urls, ['https://orvandale.invalid/account/register']);
  const menu = await page.evaluate(() => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    return document.body.dispatchEvent(ev);
  });
  assert.equal(menu, false, 'the context menu is suppressed');
  await context.close();
});

test('the bridge: frozen, every call resolves to its reply, events handed over as {payload}', async () => {
  const { context, page } = await openPage(env, { shell: {} });
  await until(page, () => window.__shell.invoked('status').length >= 1, null, 'start-up');
  const got = await page.evaluate(async () => {
    const out = {};
    out.frozen = Object.isFrozen(OL_IPC) && Object.isFrozen(OL_IPC.core);
    window.OL_IPC = null;
    out.kept = window.OL_IPC !== null;
    window.__shell.setReply('data_folder', '{"ok":"D:\\\\Games"}');
    out.textReply = await OL_IPC.core.invoke('data_folder');
    window.__shell.setReply('open_logs', { err: { kind: 'io', detail: 'no explorer' } });
    out.errorReply = await OL_IPC.core.invoke('open_logs').then((r) => r, (e) => ({ rejected: e }));
    out.request = window.__shell.calls[window.__shell.calls.length - 1];
    out.version = await OL_IPC.app.getVersion();
    const seen = [];
    out.listened = await OL_IPC.event.listen('ol://other', (m) => seen.push(m));
    window.__shell.emit({ event: 'log', level: 'info', message: 'not for ol://other' });
    window.dispatchEvent(new CustomEvent('ol-ipc', { detail: { event: 'ol://other', payload: { x: 1 } } }));
    out.seen = seen;
    return out;
  });
  assert.deepEqual(got, {
    frozen: true, kept: true, textReply: { ok: 'D:\\Games' },
    errorReply: { err: { kind: 'io', detail: 'no explorer' } },
    request: { kind: 'invoke', cmd: 'open_logs', args: {} },
    version: { ok: '0.7.0' },
    listened: { ok: null },
    seen: [{ payload: { x: 1 } }]
  });
  await context.close();
});

test('a broken transport is an "io" error the page shows, never a rejection', async () => {
  const { context, page, errors } = await openPage(env, { shell: {} });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await page.click('#btn-settings');
  const cases = [
    ['the handler throws', 'throw', 'the launcher is gone'],
    ['WebKit rejects the reply', 'reject', 'unreadable reply'],
    ['a reply that is not JSON', 'not json', 'unreadable reply from the launcher'],
    ['a reply without ok or err', { result: 'C:\\' }, 'unreadable reply from the launcher'],
    ['no reply at all', null, 'unreadable reply from the launcher']
  ];
  for (const [what, reply, detail] of cases) {
    const got = await page.evaluate(async (r) => {
      window.__shell.setReply('change_folder', r);
      const direct = await OL_IPC.core.invoke('change_folder').then((v) => v, (e) => ({ rejected: String(e) }));
      document.getElementById('btn-change').click();
      return direct;
    }, reply);
    assert.deepEqual(got, { err: { kind: 'io', detail } }, what);
    await until(page, (d) => document.getElementById('folder-hint').textContent === 'Not moved: ' + d + '.',
      detail, what + ': the folder message');
    assert.equal(await page.isDisabled('#btn-change'), false, what + ': the move is over');
  }
  const logged = await page.evaluate(() => M.logs.filter((l) => l.includes('change folder:')).length);
  assert.equal(logged, cases.length, 'each failed move is noted');
  assert.deepEqual(errors, [], 'no unhandled rejection and no script error');
  await context.close();
});

test('one press on a drag region asks the shell once to move the window', async () => {
  const { context, page } = await openPage(env, { shell: {} });
  await until(page, () => window.__shell.invoked('status').length >= 1, null, 'start-up');
  const drags = () => page.evaluate(() => window.__shell.keys().filter((k) => k === 'window:start_dragging').length);
  const centre = async (sel) => {
    const b = await page.locator(sel).boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
  };
  // [where, point, mouse button, moves the window]
  const cases = [
    ['the brand name', await centre('.brand-name'), 'left', true],
    ['the emblem', await centre('.emblem'), 'left', true],
    ['the bar between brand and buttons', [600, 18], 'left', true],
    ['a window button', await centre('#btn-min'), 'left', false],
    ['the bar with the right button', [600, 18], 'right', false]
  ];
  for (const [where, [x, y], button, moves] of cases) {
    const before = await drags();
    await page.mouse.move(x, y);
    await page.mouse.down({ button });
    await page.mouse.up({ button });
    await page.waitForTimeout(50);
    assert.equal(await drags() - before, moves ? 1 : 0, where);
  }
  await context.close();
});

test('closing an overlay gives focus back to what opened it', async (t) => {
  const { context, page, errors } = await openPage(env, {
    shell: { replies: { login: { ok: { name: 'Alice', remembered: true, verified: true } } } }
  });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  const GEAR = '#btn-settings';
  const ACCOUNT = '#account .account-link';
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    return a === document.body ? 'body' : a.id ? '#' + a.id : a.className;
  });
  const focusIs = (sel) => page.evaluate((s) => document.activeElement === document.querySelector(s), sel);
  const backdrop = () => page.mouse.click(40, 400);
  // [how it opens, the opener, how it closes, where focus lands]
  const cases = [
    ['settings, Escape', GEAR, async () => page.keyboard.press('Escape'), GEAR],
    ['settings, its Close button', GEAR, async () => page.click('#settings-close'), GEAR],
    ['settings, the gear again', GEAR, async () => page.click(GEAR), GEAR],
    ['settings, a click beside the card', GEAR, backdrop, GEAR],
    ['settings, Verify and repair', GEAR, async () => page.click('#btn-repair'), GEAR],
    ['settings, then its Log in, Escape', GEAR, async () => {
      await page.click('#settings-account-btn');
      assert.ok(await page.isVisible('#login'));
      await page.keyboard.press('Escape');
    }, GEAR],
    ['login, Escape', ACCOUNT, async () => page.keyboard.press('Escape'), ACCOUNT],
    ['login, Later', ACCOUNT, async () => page.click('#login-later'), ACCOUNT],
    ['login, a click beside the card', ACCOUNT, backdrop, ACCOUNT],
    ['login, a successful login', ACCOUNT, async () => {
      await page.fill('#login-name', 'alice');
      await page.fill('#login-password', 'pw');
      await page.click('#login-submit');
      await until(page, () => document.getElementById('login').hidden, null, 'card closed');
    }, ACCOUNT]
  ];
  for (const [what, opener, close, want] of cases) {
    await t.test(what, async () => {
      await page.click(opener);
      assert.ok(await page.isVisible('#settings') || await page.isVisible('#login'), 'an overlay is open');
      await close();
      assert.ok(await page.isHidden('#settings') && await page.isHidden('#login'), 'the overlay is closed');
      assert.ok(await focusIs(want), 'focus is on ' + want + ', not on ' + await focused());
      // Whoever logged in above, the next case starts logged out again.
      if (await page.textContent(ACCOUNT) === 'Log out') {
        await page.click(ACCOUNT);
      }
    });
  }

  await t.test('from the keyboard: Tab after Escape stays in the page', async () => {
    await page.focus(GEAR);
    await page.keyboard.press('Enter');
    await until(page, () => document.activeElement.id === 'settings-close', null, 'focus in the card');
    await page.keyboard.press('Escape');
    assert.ok(await focusIs(GEAR), 'back on the gear, not on ' + await focused());
    await page.keyboard.press('Tab');
    assert.equal(await focused(), '#btn-min', 'the next control of the title bar');
  });

  await t.test('a selection dragged out of a field does not close the card', async () => {
    await page.click(ACCOUNT);
    await page.fill('#login-name', 'someone');
    const field = await page.locator('#login-name').boundingBox();
    await page.mouse.move(field.x + 5, field.y + field.height / 2);
    await page.mouse.down();
    await page.mouse.move(40, 400);
    await page.mouse.up();
    assert.ok(await page.isVisible('#login'));
    await page.keyboard.press('Escape');
  });

  await t.test('keyboard focus on the account link survives events', async () => {
    await page.focus(ACCOUNT);
    await emit(page, Object.assign({ event: 'status' }, status({ phase: 'checking' })));
    await emit(page, { event: 'log', level: 'info', message: 'x' });
    assert.ok(await focusIs(ACCOUNT), 'still on the link, not on ' + await focused());
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('without the shell the page only shows its initial state', async () => {
  const { context, page, requests, errors } = await openPage(env, {});
  await page.waitForSelector('#dock');
  const got = await page.evaluate(() => [window.OL_IPC, document.getElementById('version').textContent,
    document.getElementById('dock-title').textContent, document.getElementById('primary').textContent]);
  assert.deepEqual(got, [null, 'launcher', 'Ready to install', 'Install']);
  await page.click('#primary');
  assert.deepEqual(requests, [], 'no feeds and no commands without the launcher');
  assert.deepEqual(errors, []);
  await context.close();
});

// Uninstall in the settings asks first with what it frees, sends the player's choices, and
// leaves the page offering Install again without installing by itself; a refusal stays in the
// confirmation in plain words.
test('uninstall from the settings asks first, then offers Install again', async (t) => {
  const account = { name: 'Aldric', remembered: true, verified: true };
  const { context, page, errors } = await openPage(env, {
    shell: { replies: { account: { ok: account }, uninstall: 'hold',
      uninstall_size: { ok: { game_bytes: 190 * MB, user_bytes: 12 * MB } } } }
  });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  const hidden = (id) => page.evaluate((i) => document.getElementById(i).hidden, id);
  await page.click('#btn-settings');
  await until(page, () => document.getElementById('uninstall-hint').textContent.includes('190 MB'), null, 'size');
  assert.equal(await page.textContent('#uninstall-hint'), 'Removes the game\u2019s 190 MB from this computer.');

  await t.test('Cancel and Escape go back to the settings and remove nothing', async () => {
    for (const close of [() => page.click('#uninstall-cancel'), () => page.keyboard.press('Escape')]) {
      await page.click('#btn-uninstall');
      await until(page, () => !document.getElementById('uninstall').hidden, null, 'confirmation');
      assert.equal(await page.textContent('#uninstall-frees'), 'This frees 190 MB.');
      await until(page, () => document.activeElement.id === 'uninstall-cancel', null, 'the safe choice focused');
      await close();
      assert.ok(await hidden('uninstall'));
      assert.ok(!(await hidden('settings')));
      await until(page, () => document.activeElement.id === 'btn-uninstall', null, 'focus back');
    }
    assert.deepEqual(await page.evaluate(() => window.__shell.invoked('uninstall')), []);
  });

  await t.test('a refusal is told in the confirmation', async () => {
    await page.evaluate(() => window.__shell.setReply('uninstall', { err: { kind: 'game_running' } }));
    await page.click('#btn-uninstall');
    await page.click('#uninstall-confirm');
    await until(page, () => !document.getElementById('uninstall-error').hidden, null, 'error');
    assert.equal(await page.textContent('#uninstall-error'), 'Close the game first, then uninstall it.');
    assert.ok(!(await hidden('uninstall')), 'still asking');
    await page.evaluate(() => window.__shell.setReply('uninstall', 'hold'));
  });

  await t.test('the choices go to the launcher and the home offers Install again', async () => {
    await page.check('#uninstall-user', { force: true });
    await page.check('#uninstall-forget', { force: true });
    assert.equal(await page.textContent('#uninstall-frees'), 'This frees 202 MB.');
    assert.equal(await page.getAttribute('#uninstall-frees', 'data-bytes'), String(202 * MB));
    await page.click('#uninstall-confirm');
    await pendingCall(page, 'uninstall');
    assert.deepEqual((await page.evaluate(() => window.__shell.invoked('uninstall'))).pop().args,
      { forget_login: true, remove_user_folder: true });
    assert.equal(await page.textContent('#uninstall-confirm'), 'Uninstalling\u2026');
    assert.ok(await page.isDisabled('#uninstall-confirm'));
    assert.ok(await page.isDisabled('#uninstall-cancel'));
    const installs = await page.evaluate(() => window.__shell.invoked('install').length);
    await page.evaluate((s) => window.__shell.setReply('status', { ok: s }), freshStatus({ phase: 'idle', available: RELEASE }));
    await page.evaluate(() => window.__shell.setReply('uninstall_size', { ok: { game_bytes: 2048, user_bytes: 0 } }));
    await release(page, 'uninstall', { ok: { freed_bytes: 202 * MB, user_folder: 'removed', login: 'forgotten', login_error: null } });
    await until(page, () => document.getElementById('uninstall').hidden, null, 'closed');
    assert.equal(await page.textContent('#uninstall-hint'), 'Uninstalled: 202 MB freed. Your login was forgotten.');
    assert.equal(await page.textContent('#settings-account'), 'Not logged in');
    await until(page, () => document.getElementById('btn-uninstall').disabled, null, 'nothing left to uninstall');
    await page.keyboard.press('Escape');
    await until(page, () => document.getElementById('dock-title').textContent === 'Ready to install', null, 'Install again');
    assert.equal(await page.getAttribute('#primary', 'data-action'), 'install');
    await until(page, () => window.__shell.invoked('plan').length === 1, null, 'the plan for a new install');
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__shell.invoked('install').length), installs, 'nothing installs by itself');
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('Open in the settings hands the game folder to the desktop, and says when it cannot', async () => {
  const { context, page } = await openPage(env, {
    shell: { replies: { open_game_folder: { err: { kind: 'io', detail: 'start xdg-open: No such file or directory' } } } }
  });
  await until(page, () => window.__shell.invoked('install').length === 1, null, 'start-up');
  await page.click('#btn-settings');
  await page.click('#btn-open-folder');
  await until(page, () => window.__shell.invoked('open_game_folder').length === 1, null, 'open');
  await until(page, () => document.getElementById('folder-hint').textContent.startsWith('Could not'), null, 'failure');
  assert.equal(await page.textContent('#folder-hint'), 'Could not open the folder: start xdg-open: No such file or directory.');
  await context.close();
});
