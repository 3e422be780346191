// Loads the page's scripts, in the order index.html names them, into a fresh script context
// without a document, so their pure functions (describe, the formatters, the texts) can be
// tested in node.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const UI = path.join(__dirname, '..');
// The page's own scripts after the bridge and the fixtures, which the tests load themselves.
const SCRIPTS = [...fs.readFileSync(path.join(UI, 'index.html'), 'utf8')
  .matchAll(/<script src="([^"]+)"><\/script>/g)]
  .map((m) => m[1])
  .filter((name) => name !== 'ipc.js' && name !== 'fixtures.js');
const SOURCE = SCRIPTS.map((name) => fs.readFileSync(path.join(UI, name), 'utf8')).join('\n');
const FIXTURES = fs.readFileSync(path.join(UI, 'fixtures.js'), 'utf8');
// The records the launcher sends, one of each shape; its C++ tests hold its records to the
// same file.
const RECORDS = path.join(UI, '..', 'src', 'records', 'testdata', 'page_records.json');

function loadApp() {
  const ctx = vm.createContext({});
  vm.runInContext(SOURCE, ctx, { filename: 'page scripts' });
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

function loadRecords() {
  return JSON.parse(fs.readFileSync(RECORDS, 'utf8'));
}

module.exports = { loadApp, loadFixtures, loadRecords, plain };
