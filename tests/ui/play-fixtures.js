/* Shared set-up of the play-flow page tests (home, console, crash): instances, opening the page on the
   fake host with its clock paused, game events, and reading toasts and buttons. */
'use strict';
const { until } = require('./harness');

const EVIL = '<img src=x onerror="window.__pwned=1">';
const INSTANCES = [
  { id: 'fab', name: 'Fabric Pack', version: '1.20.1', loader: 'fabric', loader_version: '0.15.0', last_played: 0, played_secs: 5400, icon: 2, image: null, banner: null, overrides: {} },
  { id: 'van', name: 'Vanilla', version: '1.21', loader: 'vanilla', loader_version: null, last_played: 0, played_secs: 0, icon: 3, image: null, banner: null, overrides: {} },
  { id: 'evil', name: EVIL, version: '1.19.2', loader: 'forge', loader_version: '43.2.0', last_played: 0, played_secs: 60, icon: 4, image: null, banner: null, overrides: {} }
];

/* Opens the page with the instances loaded and home drawn; with clock, the page's clock is paused. */
/* An active offline account, for the account page's guard of Play when it is part of the page. */
const ACCOUNTS = { active: 'acc1', accounts: [{ id: 'acc1', kind: 'offline', name: 'Steve', uuid: '00000000000000000000000000000001' }] };

async function openHome(suite, { settings = {}, results = {}, instances = INSTANCES, clock = true, current = null, storage } = {}) {
  const p = await suite.open({
    clock,
    storage,
    config: { settings, results: Object.assign({ instances_list: { value: instances }, accounts_list: { value: ACCOUNTS } }, results) }
  });
  const { page } = p;
  if (clock) await page.clock.pauseAt(new Date(Date.now() + 60000));
  await until(() => page.evaluate(() => !!(__fake.hooks && __fake.hooks.settings().close_button)), 'settings');
  await page.evaluate(() => __fake.hooks.api.syncInst());
  if (instances.length) await until(() => page.$('[data-hcard]'), 'home cards');
  if (current) await makeCurrent(page, current);
  return p;
}
/* Makes an instance current the way a card's play button would, without pressing Play. */
async function makeCurrent(page, id) {
  await page.evaluate(i => {
    __fake.hooks.api.setCurrent(i);
  }, id);
}
const emit = (page, event, payload) => page.evaluate(([e, pl]) => __fake.emit(e, pl), [event, payload]);
const game = (page, id, state) => emit(page, 'game', { id, state, message: '' });
const progress = (page, stage, done, total) => emit(page, 'launch-progress', { stage, done, total, bytes: 0 });
const log = (page, id, text, level = 'INFO', time = '12:00:00') => emit(page, 'game-log', { id, level, time, thread: 'main', text });
const calls = (page, cmd) => page.evaluate(c => __fake.callsOf(c), cmd);
const windowCalls = page => page.evaluate(() => __fake.windowCalls.slice());
const toasts = page =>
  page.$$eval('#toasts .toast:not(.out)', els => els.map(e => [e.querySelector('.tTitle').textContent, (e.querySelector('.tSub') || {}).textContent || '', e.className.replace(/.*k-(\w+).*/, '$1')]));
const btnText = (page, sel = '#hPlay') => page.$eval(sel, b => b.textContent);
const btnState = (page, sel = '#hPlay') => page.$eval(sel, b => b.dataset.st);
/* Lets the page's promise chains settle (answers of the fake host are promises). */
const settle = page => page.evaluate(() => new Promise(r => queueMicrotask(r)));

module.exports = { EVIL, INSTANCES, openHome, makeCurrent, emit, game, progress, log, calls, windowCalls, toasts, btnText, btnState, settle };
