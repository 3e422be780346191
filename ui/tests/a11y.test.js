// axe-core over the home, settings and login views: no serious or critical
// violations. axe is injected as a script, so these pages skip the content
// policy (the policy itself is checked by the fixture tests).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { setup, openPage } = require('./harness');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

let env;
test.before(async () => { env = await setup(); });
test.after(async () => { if (env) await env.close(); });

const VIEWS = ['ready', 'home_account', 'downloading', 'crash', 'settings', 'settings_refused', 'login', 'login_error',
  'settings_uninstall'];

test('no serious or critical accessibility violations', async (t) => {
  const { context, page } = await openPage(env, { bypassCSP: true });
  for (const fixture of VIEWS) {
    await t.test(fixture, async () => {
      await page.goto(env.origin + '/index.html?fixture=' + fixture);
      await page.waitForSelector('html[data-fixture]');
      await page.evaluate(() => document.fonts.ready);
      await page.addScriptTag({ content: AXE });
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ['violations'] });
        return result.violations
          .filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
      });
      assert.deepEqual(violations, []);
    });
  }
  await context.close();
});
