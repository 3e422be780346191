// Named page states for design reviews and screenshots: open the page with
// ?fixture=NAME and it shows that state without talking to the launcher.
// Each entry is {status, progress, ui}; ui keys are copied over the model.
var OL_FIXTURES = (function () {
  'use strict';

  var MB = 1048576;
  var RELEASE = '2026.11.11-3';
  var NEXT = '2026.11.12-1';

  function status(extra) {
    return Object.assign({
      phase: 'ready', installed: RELEASE, previous: '2026.11.10-2', staged: null, available: RELEASE,
      seq: 42, can_play: true, game_running: false, paused: false, blocker: null, notice: null,
      offer_previous: false, skipped: null
    }, extra);
  }

  function nothingInstalled(extra) {
    return status(Object.assign({ installed: null, previous: null, available: null, can_play: false }, extra));
  }

  function progress(phase, release, doneMb, totalMb, mbPerSec) {
    return {
      phase: phase, release: release,
      done_bytes: Math.round(doneMb * MB), total_bytes: Math.round(totalMb * MB),
      done_files: Math.round(doneMb * 9), total_files: Math.round(totalMb * 9),
      bytes_per_sec: Math.round(mbPerSec * MB)
    };
  }

  function ui(extra) {
    return Object.assign({
      folder: 'C:\\Games\\Orvandale Online',
      news: [
        { title: 'Patch 2026.11.11: The Ember Vaults', date: '2026-11-11',
          text: 'A new delve beneath Cinderfall opens for parties of four. Shard drops are rebalanced, and the forge now remembers your last recipe.', url: '/news/ember-vaults' },
        { title: 'Realm maintenance on Thursday', date: '2026-11-09',
          text: 'The realm is offline from 06:00 to 08:00 UTC while we move to new hardware. The launcher keeps working.', url: '/news/maintenance' },
        { title: 'Alpha weekend results', date: '2026-11-02',
          text: 'Thank you to everyone who joined. Here is what we learned and what changes next.', url: '/news/alpha-weekend' }
      ],
      online: 37,
      account: null
    }, extra);
  }

  var account = { name: 'Aldric', remembered: true, verified: true };
  var trust = { channel: 'alpha', release: RELEASE, seq: 42, signed_at: '2026-11-11T09:00:00Z',
    expires_at: '2026-11-25T09:00:00Z', key_id: 'release-1', served_by: 'https://updates.orvandale.invalid/updates/v2/',
    checked_at: '2026-11-12T18:04:11Z', within_expiry: true };
  var limits = { download_limit_bytes_per_sec: 4 * MB, while_playing: 'limit',
    while_playing_limit_bytes_per_sec: 512 * 1024 };
  var settingsUi = { view: 'settings', after: 'minimize', account: account, trust: trust,
    folderCheck: { writable: true, free_bytes: 83214000000, warnings: [] }, limits: limits };
  var download = progress('downloading', RELEASE, 51, 150, 12.4);
  var update = progress('downloading', NEXT, 9.3, 26.8, 8.1);

  function entry(s, p, extraUi) {
    return { status: s, progress: p || null, ui: ui(extraUi) };
  }

  return Object.freeze({
    first_install: entry(nothingInstalled({ phase: 'idle', available: RELEASE })),
    first_install_plan: entry(nothingInstalled({ phase: 'idle', available: RELEASE }), null,
      { plan: { release: RELEASE, download_bytes: 9126805504, reused_bytes: 2254857830,
        release_bytes: 15461882266, free_bytes: 56162500000, free_after_bytes: 42955475564, fits: true } }),
    first_install_no_space: entry(nothingInstalled({ phase: 'idle', available: RELEASE }), null,
      { plan: { release: RELEASE, download_bytes: 9126805504, reused_bytes: 0,
        release_bytes: 13207024435, free_bytes: 4402341478, free_after_bytes: 0, fits: false } }),
    checking: entry(nothingInstalled({ phase: 'checking' })),
    downloading: entry(nothingInstalled({ phase: 'downloading', available: RELEASE }), download),
    paused: entry(nothingInstalled({ phase: 'downloading', available: RELEASE, paused: true }),
      progress('downloading', RELEASE, 51, 150, 0)),
    verifying: entry(nothingInstalled({ phase: 'installing', available: RELEASE })),
    ready: entry(status()),
    update_downloading: entry(status({ phase: 'downloading', available: NEXT }), update),
    update_staged: entry(status({ available: NEXT, staged: NEXT })),
    playing: entry(status({ game_running: true, can_play: false })),
    playing_update: entry(status({ phase: 'downloading', available: NEXT, game_running: true, can_play: false }), update),
    playing_staged: entry(status({ available: NEXT, staged: NEXT, game_running: true, can_play: false })),
    offline: entry(status({ phase: 'idle', available: null,
      blocker: { kind: 'offline', detail: 'no update server answered' } }), null, { online: null }),
    disk_full: entry(nothingInstalled({ phase: 'idle', available: RELEASE,
      blocker: { kind: 'disk_full', needed: 1288490189, available: 312475648 } })),
    signature_failure: entry(status({ phase: 'idle', available: null,
      blocker: { kind: 'signature_invalid', detail: 'signature does not match any release key' } })),
    launcher_outdated: entry(status({ phase: 'idle', can_play: false,
      blocker: { kind: 'launcher_outdated', required: '0.3.0', running: '0.2.0' } }), null, { version: '0.2.0' }),
    server_error: entry(status({ phase: 'idle',
      blocker: { kind: 'server_error', cause: 'refused', file: null,
        detail: 'https://updates.orvandale.invalid/updates/v2/channels/alpha.json: HTTP 503' } })),
    repair: entry(status({ phase: 'repairing', can_play: false }),
      progress('repairing', RELEASE, 134, 442, 41.2), { repairing: true }),
    repair_done: entry(status(), null,
      { repairReport: { release: RELEASE, checked: 3980, bad: 3, refetched: 3, removed_extra: 1 } }),
    settings_repaired: entry(status(), null, Object.assign({}, settingsUi, {
      repairReport: { release: RELEASE, checked: 3980, bad: 3, refetched: 1, removed_extra: 1, files: [
        { path: 'bin/orvandale.exe', problem: 'wrong_content', error: null, action: 'fetched_again' },
        { path: 'data/music.pak', problem: 'missing', error: null, action: 'restored_from_store' },
        { path: 'data/world.pak', problem: 'unreadable', error: 'Permission denied', action: 'restored_from_store' },
        { path: 'data/old_cache.bin', problem: 'extra', error: null, action: 'removed' }] } })),
    crash: entry(status({ offer_previous: true }), null,
      { crash: { release: RELEASE, code: -1073741819, runtime_ms: 6400 } }),
    settings: entry(status(), null, settingsUi),
    settings_warn: entry(status(), null, { view: 'settings', after: 'close',
      folderCheck: { writable: true, free_bytes: 4200000000, warnings: ['the folder is synced by OneDrive'] } }),
    self_update: entry(status(), null, { selfUpdate: { state: 'downloading', version: '0.4.1',
      done: Math.round(2.1 * MB), total: Math.round(4.6 * MB) } }),
    self_update_failed: entry(status(), null, { selfUpdate: { state: 'failed', version: '0.4.1',
      detail: 'the signature does not match' } }),
    launcher_outdated_failed: entry(status({ phase: 'idle', can_play: false,
      blocker: { kind: 'launcher_outdated', required: '0.4.1', running: '0.4.0' } }), null,
      { selfUpdate: { state: 'failed', version: '0.4.1', detail: 'could not reach the update server' } }),
    launcher_outdated_failed_long: entry(status({ phase: 'idle', can_play: false,
      blocker: { kind: 'launcher_outdated', required: '0.4.1', running: '0.4.0' } }), null,
      { selfUpdate: { state: 'failed', version: '0.4.1',
        detail: 'https://updates.orvandale.invalid/updates/v2/launcher/orvandale-launcher: the download ended after 1048576 of 4823449 bytes' } }),
    system_update: entry(status(), null, { version: '0.4.0',
      selfUpdate: { state: 'system_update', version: '0.4.1' }, systemNotice: '0.4.1' }),
    launcher_outdated_system: entry(status({ phase: 'idle', can_play: false,
      blocker: { kind: 'launcher_outdated', required: '0.4.1', running: '0.4.0' } }), null,
      { version: '0.4.0', selfUpdate: { state: 'system_update', version: '0.4.1' } }),
    settings_limit_refused: entry(status(), null, Object.assign({}, settingsUi, {
      limits: { download_limit_bytes_per_sec: 0, while_playing: 'pause', while_playing_limit_bytes_per_sec: MB },
      limitMsg: 'Not saved: settings file /home/aldric/.config/orvandale-online/settings.json: ' +
        'download_limit_bytes_per_sec: expected bytes per second, at least 1024, or 0 for no limit.',
      limitMsgBad: true })),
    settings_moving: entry(status(), null, Object.assign({}, settingsUi, { moving: true })),
    settings_refused: entry(status(), null, Object.assign({}, settingsUi, {
      folderMsg: 'Not moved: the folder is not empty; pick an empty folder or create a new one.',
      folderMsgBad: true })),
    core_busy: entry(nothingInstalled(), null,
      { coreError: { kind: 'busy', detail: 'another launcher uses this game folder' } }),
    folder_not_writable: entry(nothingInstalled(), null,
      { coreError: { kind: 'blocked', detail: { kind: 'local_error', detail: 'create data folder: Permission denied' } } }),
    download_waiting: entry(nothingInstalled({ phase: 'downloading', available: RELEASE }),
      progress('downloading', RELEASE, 45, 150, 4.7), { now: 1000000, lastByteAt: 1000000 - 12400 }),
    download_failed: entry(nothingInstalled({ phase: 'idle', available: RELEASE,
      blocker: { kind: 'download_failed', cause: 'timed_out', file: 'data/world.pak',
        detail: 'http://127.0.0.1:8080/blobs/3f/3f0c9a: download stalled' } }), null,
      { now: 1000000, retryAt: 1000000 + 40000 }),
    first_install_offline: entry(nothingInstalled({ phase: 'idle',
      blocker: { kind: 'offline', cause: 'unreachable', file: null, detail: 'no update server answered' } }), null,
      { now: 1000000, retryAt: 1000000 + 80000 }),
    crash_signal: entry(status(), null,
      { crash: { release: RELEASE, code: null, signal: 'SEGV', runtime_ms: 4200 } }),
    skipped: entry(status({ available: NEXT, skipped: NEXT })),
    home_not_remembered: entry(status(), null, { account: { name: 'Aldric', remembered: false, verified: true },
      loginNotice: 'Not remembered: your keyring is locked. Unlock it, or log in again next time.' }),
    settings_choosing: entry(status(), null, Object.assign({}, settingsUi, { choosing: true })),
    login: entry(status(), null, { view: 'login' }),
    login_error: entry(status(), null, { view: 'login',
      loginError: 'The account name, email or password is not correct.' }),
    home_account: entry(status(), null, { account: account }),
    login_busy: entry(status(), null, { view: 'login', loggingIn: true }),
    home_login_expired: entry(status(), null, { loginNotice: 'Login expired. Log in again.' }),
    settings_uninstall: entry(status(), null, Object.assign({}, settingsUi, { view: 'uninstall',
      uninstallSpace: { game_bytes: Math.round(190 * MB), user_bytes: Math.round(2.4 * MB) } })),
    settings_uninstalled: entry(nothingInstalled({ phase: 'idle', available: RELEASE }), null,
      Object.assign({}, settingsUi, { account: null,
        uninstallMsg: 'Uninstalled: 190 MB freed. Your saves and game settings were kept. Your login was forgotten.' }))
  });
})();
