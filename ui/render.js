// render(): the whole page drawn again from the model.
'use strict';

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
  // Why Play waits, under it, when its label alone does not say.
  var note = $('primary-note');
  var why = d.primary.note || '';
  setText('primary-note', why);
  note.hidden = !why;
  if (why) primary.setAttribute('aria-describedby', 'primary-note');
  else primary.removeAttribute('aria-describedby');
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
  renderUninstall();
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
  $('uninstall').hidden = view !== 'uninstall';
  // Keep keyboard focus out of the home screen while an overlay covers it.
  $('home').inert = view !== 'home';
  var closed = drawnView !== 'home' && view === 'home';
  drawnView = view;
  if (closed) returnFocus();
}
