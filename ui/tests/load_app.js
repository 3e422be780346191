// Loads app.js into a fresh script context without a document, so its pure
// functions (describe, the formatters, the texts) can be tested in node.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '..', 'app.js'), 'utf8');
const FIXTURES = fs.readFileSync(path.join(__dirname, '..', 'fixtures.js'), 'utf8');

function loadApp() {
  const ctx = vm.createContext({});
  vm.runInContext(SOURCE, ctx, { filename: 'app.js' });
  return ctx;
}

function loadFixtures() {
  const ctx = vm.createContext({});
  vm.runInContext(FIXTURES + '\nthis.OL_FIXTURES = OL_FIXTURES;', ctx, { filename: 'fixtures.js' });
  return JSON.parse(JSON.stringify(ctx.OL_FIXTURES));
}

// Values made inside the context have that context's prototypes; compare
// them as plain JSON data.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

module.exports = { loadApp, loadFixtures, plain };
