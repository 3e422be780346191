// Every fixture renders in Chromium with its defining text, and leaves a
// 1100 x 680 screenshot in SCREENSHOT_DIR for people to look at. Also checks
// the fixed layout, tone colours, fonts and the content policy.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup, openPage } = require('./harness');
const { loadFixtures } = require('./load_app');

const SHOTS = path.resolve(process.env.SCREENSHOT_DIR || path.join(__dirname, '..', 'test-results', 'screenshots'));

// Text each fixture must show, as the player sees it (hidden text does not count).
const DEFINING = {
  first_install: ['Ready to install', 'INSTALL', 'Orvandale Online will be installed in C:\\Games\\Orvandale Online.'],
  first_install_plan: ['Ready to install', 'INSTALL', 'Needs 12.3 GB \u00b7 2.1 GB already here \u00b7 40.0 GB free after'],
  first_install_no_space: ['Not enough disk space', 'Needs 12.3 GB \u00b7 only 4.1 GB free. Free some space or choose another folder in Settings.', 'INSTALL'],
  checking: ['Checking for the latest version', 'CHECKING'],
  downloading: ['Downloading Orvandale', '34%   12.4 MB/s   0:08 left   51 MB of 150 MB', 'Pause'],
  paused: ['34%   paused   51 MB of 150 MB', 'PAUSED', 'Resume'],
  verifying: ['Verifying files'],
  ready: ['Up to date', 'Version 2026.11.11-3.', 'PLAY', 'launcher v0.4.0  \u00b7  game 2026.11.11-3'],
  update_downloading: ['Downloading update', '9.3 MB of 27 MB'],
  update_staged: ['Update ready', 'Version 2026.11.12-1 is applied when you press Play.'],
  playing: ['GAME RUNNING', 'The launcher waits in the taskbar'],
  playing_update: ['Updating   34%   8.1 MB/s'],
  playing_staged: ['Update 2026.11.12-1 is ready. It applies when you close the game.'],
  offline: ['Cannot reach the Orvandale servers', 'You can play the installed version.', 'Realm status unknown'],
  disk_full: ['Not enough disk space', 'The install needs 1.2 GB and only 298 MB are free.', 'Check again'],
  signature_failure: ['Update refused: bad signature'],
  launcher_outdated: ['Launcher update required', 'needs launcher 0.3.0 (running 0.2.0)', 'UPDATING'],
  server_error: ['Update server problem', 'The update could not go on: the server refused the request.'],
  repair: ['Repairing game files', 'Fetching replacements   30%   41.2 MB/s'],
  repair_done: ['Repair finished', '3980 files checked, 3 damaged, 3 restored, 1 stray removed.'],
  settings_repaired: ['bin/orvandale.exe: wrong content, downloaded again', 'data/music.pak: missing, restored from the store',
    'data/world.pak: unreadable (Permission denied), restored from the store', 'data/old_cache.bin: not part of the game, removed'],
  crash: ['The game crashed', 'It exited with code -1073741819 after 6 s. It did this twice; the previous version may work.', 'Play previous version'],
  settings: ['Settings', 'Download limit', 'all downloads together; empty or 0 for none',
    'While playing', 'Slow to', '77.5 GB free', 'Aldric', 'Log out', 'Minimize launcher',
    'alpha \u00b7 2026.11.11-3 \u00b7 seq 42 \u00b7 from https://updates.orvandale.invalid/updates/v2/',
    'key release-1 \u00b7 signed 2026-11-11T09:00:00Z \u00b7 expires 2026-11-25T09:00:00Z \u00b7 valid when checked 2026-11-12T18:04:11Z'],
  settings_warn: ['3.9 GB free \u00b7 the folder is synced by OneDrive'],
  self_update: ['Updating the launcher', 'Launcher 0.4.1   45%   2.1 MB of 4.6 MB'],
  self_update_failed: ['Launcher update failed', 'could not be installed: the signature does not match.'],
  launcher_outdated_failed: ['Its update failed: could not reach the update server.', 'Retry', 'Needs the launcher update'],
  launcher_outdated_failed_long: ['This game version needs launcher 0.4.1 (running 0.4.0). Its update failed: ',
    '. Retry, or get the installer from the website.', 'Retry'],
  system_update: ['Launcher 0.4.1 available',
    'A newer launcher, 0.4.1, is available: update it with your system\'s software updates.', 'PLAY',
    'launcher v0.4.0  \u00b7  v0.4.1 available from your system\'s software updates  \u00b7  game 2026.11.11-3'],
  launcher_outdated_system: ['Launcher update required',
    'This game version needs launcher 0.4.1 (running 0.4.0). A newer launcher, 0.4.1, is available: update it with your system\'s software updates.',
    'Needs a system update'],
  settings_limit_refused: ['Full speed', 'Slow to', 'Pause',
    'Not saved: settings file /home/aldric/.config/orvandale-online/settings.json: download_limit_bytes_per_sec: expected bytes per second, at least 1024, or 0 for no limit.'],
  settings_moving: ['Moving the game files. This can take a minute on another drive...'],
  settings_refused: ['Not moved: the folder is not empty; pick an empty folder or create a new one.'],
  core_busy: ['Game folder in use', 'Another Orvandale launcher is using this game folder. Close it, then press Retry.', 'Retry'],
  folder_not_writable: ['Cannot use the game folder', 'Cannot write there: create data folder: Permission denied.', 'CHOOSE FOLDER', 'Retry'],
  download_waiting: ['Downloading Orvandale', '30%   Waiting for the server\u2026 no data for 12 s   45 MB of 150 MB'],
  download_failed: ['Download failed', 'Could not fetch the game file data/world.pak: the server stopped sending data. Trying again in 0:40.'],
  first_install_offline: ['Cannot reach the Orvandale servers', 'The first install starts when they answer. Trying again in 1:20.'],
  crash_signal: ['The game crashed', 'It crashed (segmentation fault) after 4 s.'],
  skipped: ['Version 2026.11.12-1 skipped', 'It crashed on this computer, so you went back to 2026.11.11-3.'],
  home_not_remembered: ['Aldric', 'Not remembered: your keyring is locked. Unlock it, or log in again next time.'],
  settings_choosing: ['Choose a folder\u2026'],
  login: ['Email or account name', 'Remember me on this computer', 'Remember me keeps a revocable token in your system keyring, never your password.'],
  login_error: ['The account name, email or password is not correct.'],
  home_account: ['Aldric', 'Signed in, remembered', 'Log out'],
  login_busy: ['LOGGING IN...'],
  home_login_expired: ['Not logged in', 'Login expired. Log in again.'],
  settings_uninstall: ['Uninstall the game?', 'This frees 190 MB.', 'Also remove my saves and game settings (2.4 MB)',
    'Also forget my login', 'Cancel', 'Uninstall'],
  settings_uninstalled: ['Uninstalled: 190 MB freed. Your saves and game settings were kept. Your login was forgotten.',
    'Uninstall the game', 'Not logged in']
};

let env;
test.before(async () => {
  env = await setup();
  fs.mkdirSync(SHOTS, { recursive: true });
});
test.after(async () => {
  if (env) await env.close();
});

test('every fixture renders its defining text and is photographed', async (t) => {
  const names = Object.keys(loadFixtures());
  assert.deepEqual(names.slice().sort(), Object.keys(DEFINING).sort(), 'each fixture has its check');
  const { context, page, errors, blocked } = await openPage(env, {});
  for (const name of names) {
    await t.test(name, async () => {
      await page.goto(env.origin + '/index.html?fixture=' + name);
      await page.waitForSelector('html[data-fixture="' + name + '"]');
      await page.evaluate(() => document.fonts.ready);
      const shown = await page.evaluate(() => document.body.innerText);
      for (const want of DEFINING[name]) {
        assert.ok(shown.includes(want), name + ' shows "' + want + '"');
      }
      // innerText has what the dock clips too; the boxes tell whether the player sees it all.
      const clipped = await page.evaluate(() => {
        const cut = [];
        const title = document.getElementById('dock-title');
        const detail = document.getElementById('dock-detail');
        const dock = document.getElementById('dock');
        if (title.scrollWidth > title.clientWidth) cut.push('the title runs past its line');
        if (detail.scrollHeight > detail.clientHeight) cut.push('the detail is cut off');
        if (dock.scrollWidth > dock.clientWidth) cut.push('the buttons run out of the dock');
        const above = Math.max(...[...document.querySelectorAll('.panel')].map((p) => p.getBoundingClientRect().bottom));
        if (dock.getBoundingClientRect().top < above) cut.push('the dock covers the panels');
        return cut;
      });
      assert.deepEqual(clipped, [], name + ' shows the dock\'s text whole');
      // WebKit rounds a fractional line height down where Chromium keeps it,
      // so rows drift apart between the two; whole pixels put them on the same rows.
      const fractional = await page.evaluate(() => [...document.querySelectorAll('body *')]
        .filter((e) => e.getClientRects().length > 0 &&
          (e.matches('input[type="text"], input[type="password"]') ||
            [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())))
        .map((e) => (e.id ? '#' + e.id : e.tagName.toLowerCase() + '.' + e.className) + ' ' +
          getComputedStyle(e).lineHeight)
        .filter((line) => !/ \d+px$/.test(line)));
      assert.deepEqual(fractional, [], 'every line of text is a whole number of pixels high');
      await page.screenshot({ path: path.join(SHOTS, name + '.png'), animations: 'disabled' });
      const csp = await page.evaluate(() => window.__cspViolations);
      assert.deepEqual(csp, [], 'nothing is blocked by the content policy');
    });
  }
  assert.deepEqual(errors, []);
  assert.deepEqual(blocked, [], 'fixture mode fetches nothing');
  await context.close();
});

test('an unknown fixture name starts the page normally', async () => {
  const { context, page } = await openPage(env, { fixture: 'no_such_state' });
  await page.waitForSelector('#dock');
  assert.equal(await page.getAttribute('html', 'data-fixture'), null);
  assert.equal(await page.textContent('#version'), 'launcher');
  assert.equal(await page.textContent('#news'), 'News is unavailable right now.');
  await context.close();
});

test('regions sit at their window positions and the fonts are embedded', async () => {
  const { context, page } = await openPage(env, { fixture: 'ready' });
  await page.evaluate(() => document.fonts.ready);
  const box = async (sel) => {
    const b = await page.locator(sel).boundingBox();
    return [b.x, b.y, b.width, b.height].map(Math.round);
  };
  assert.deepEqual(await box('.titlebar'), [0, 0, 1100, 36]);
  assert.deepEqual(await box('.notes'), [150, 282, 470, 246]);
  assert.deepEqual(await box('.realm'), [634, 282, 316, 246]);
  assert.deepEqual(await box('#dock'), [150, 556, 800, 96]);
  assert.deepEqual(await box('.logo img'), [430, 50, 241, 209]);
  const winButtons = await page.locator('.win-btn').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
  assert.deepEqual(winButtons, [46, 46, 46]);
  const version = await page.locator('#version').boundingBox();
  assert.equal(Math.round(1100 - version.x - version.width), 152);
  assert.equal(Math.round(680 - version.y - version.height), 8);
  assert.ok((await page.locator('#primary').boundingBox()).width >= 190);

  const fonts = await page.evaluate(() => Promise.all(['Cinzel', 'Inter', 'JetBrains Mono'].map((f) =>
    document.fonts.load('16px "' + f + '"').then((list) => list.length))));
  assert.deepEqual(fonts, [1, 1, 1], 'each font loads from the page');
  const logo = await page.evaluate(() => {
    const img = document.querySelector('.logo img');
    return [img.naturalWidth, img.naturalHeight];
  });
  assert.deepEqual(logo, [241, 209]);
  await context.close();
});

test('semibold Inter text uses its own face, not a thickened regular one', async () => {
  const { context, page } = await openPage(env, { fixture: 'home_account' });
  await page.evaluate(() => document.fonts.ready);
  const got = await page.evaluate(async () => {
    const used = ['.news-title', '.account-name'].map((sel) => {
      const cs = getComputedStyle(document.querySelector(sel));
      return cs.fontFamily.split(',')[0] + ' ' + cs.fontWeight;
    });
    const faces = await document.fonts.load('600 15px Inter');
    return { used, faces: faces.map((f) => f.family + ' ' + f.weight + ' ' + f.status) };
  });
  assert.deepEqual(got, { used: ['Inter 600', 'Inter 600'], faces: ['Inter 600 loaded'] });
  await context.close();
});

test('the dock tone colours its edge and title', async () => {
  const { context, page } = await openPage(env, {});
  const cases = [
    ['ready', 'ok', 'rgb(250, 140, 15)', 'rgb(250, 140, 15)'],
    ['offline', 'warn', 'rgb(245, 197, 24)', 'rgb(245, 197, 24)'],
    ['crash', 'bad', 'rgb(229, 72, 77)', 'rgb(255, 122, 126)']
  ];
  for (const [fixture, tone, line, title] of cases) {
    await page.goto(env.origin + '/index.html?fixture=' + fixture);
    await page.waitForSelector('html[data-fixture]');
    const got = await page.evaluate(() => {
      const dock = document.getElementById('dock');
      return [dock.dataset.tone, getComputedStyle(dock).borderTopColor,
        getComputedStyle(document.getElementById('dock-title')).color];
    });
    assert.deepEqual(got, [tone, line, title], fixture);
  }
  await context.close();
});

test('busy, paused and disabled looks', async () => {
  const { context, page } = await openPage(env, { fixture: 'verifying' });
  const busy = await page.evaluate(() => {
    const bar = document.getElementById('bar');
    const fill = document.getElementById('bar-fill');
    return [bar.className, bar.hidden, getComputedStyle(fill).animationName, getComputedStyle(fill).animationDuration,
      Math.round(fill.getBoundingClientRect().width / bar.getBoundingClientRect().width * 100),
      bar.getBoundingClientRect().height];
  });
  assert.deepEqual(busy, ['bar busy', false, 'slide', '1.4s', 35, 8]);
  const plate = await page.evaluate(() => {
    const b = document.getElementById('primary');
    const cs = getComputedStyle(b);
    return [b.disabled, cs.backgroundImage, cs.color];
  });
  assert.deepEqual(plate, [true, 'none', 'rgb(143, 163, 168)'], 'a disabled primary is a flat plate with muted text');

  await page.goto(env.origin + '/index.html?fixture=paused');
  await page.waitForSelector('html[data-fixture]');
  const paused = await page.evaluate(() => [document.getElementById('bar').className,
    getComputedStyle(document.getElementById('bar-fill')).backgroundColor,
    document.getElementById('bar-fill').style.width]);
  assert.deepEqual(paused, ['bar paused', 'rgb(77, 107, 111)', '34%']);
  await context.close();
});

test('fixture mode keeps the overlays and keys working without a launcher', async () => {
  const { context, page, errors } = await openPage(env, { fixture: 'ready' });
  await page.click('#btn-settings');
  assert.ok(await page.isVisible('#settings'));
  assert.ok(await page.isDisabled('#btn-change'), 'no folder move without the launcher');
  await page.click('#btn-min');
  await page.click('#btn-close');
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#settings'));
  await page.click('#account [data-act="login"]');
  assert.ok(await page.isVisible('#login'));
  await page.fill('#login-name', 'someone');
  await page.fill('#login-password', 'secret');
  await page.press('#login-password', 'Enter');
  assert.ok(await page.isVisible('#login'), 'without the launcher the card stays');
  assert.equal(await page.inputValue('#login-password'), 'secret', 'nothing reached a launcher');
  await page.keyboard.press('Escape');
  await page.click('#primary');
  assert.deepEqual(errors, []);
  await context.close();
});
