/* The export, import and modpack dialogs over the fake host, opened through the test seam: what they send,
   progress from the events, cancelled saves, errors, " · вже є у тебе", hostile names kept as text, and the
   end of an import or a modpack install leaving a dialog the player opened meanwhile. */
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { skipReason, startSuite, until, toastsSeen } = require('./harness');

const skip = skipReason();
if (skip) console.log(`# ${skip}`);

const HOSTILE = 'Збірка <img src=x onerror="window.__pwned=1">';
const inst = (id, name, loader, version) => ({
  id, name, version, loader, loader_version: loader === 'vanilla' ? null : '1', created: 1, last_played: 0, played_secs: 0,
  icon: 1, image: null, banner: null, overrides: {}
});
const INSTS = [inst('fab', HOSTILE, 'fabric', '1.20.1'), inst('old', 'Old', 'forge', '1.12.2')];
const found = (name, loader, version, mods, worlds, launcher) => ({ launcher, name, version, loader, loader_version: null, dir: '/x/' + name, mods, worlds });
const FOUND = [
  found('Old', 'forge', '1.12.2', 1, 0, 'Prism Launcher'),
  found('<b>New</b>', 'quilt', '1.20.1', 22, 3, 'Modrinth App'),
  found('Plain', 'vanilla', '1.21', 0, 0, 'Minecraft (.minecraft)')
];

const toasts = page => page.$$eval('#toasts .toast:not(.out)', els =>
  els.map(e => [e.querySelector('.tTitle').textContent, (e.querySelector('.tSub') || {}).textContent || '']));
const calls = (page, cmd) => page.evaluate(c => __fake.callsOf(c), cmd);
const veilOn = page => page.evaluate(() => document.querySelector('#veil').classList.contains('on'));
/* The instances page's reload: the inst page's own when it is there, else a counter. */
const countReloads = page => page.evaluate(() => {
  window.__reloads = 0;
  if (!__fake.hooks.hooks.has('loadInstances')) {
    __fake.hooks.hooks.register('loadInstances', () => { window.__reloads++; return Promise.resolve(); });
  }
});
const reloads = page => page.evaluate(() => window.__reloads + __fake.callsOf('instances_list').length);

async function openPage(suite, results) {
  const p = await suite.open({ config: { results: Object.assign({ instances_list: { value: INSTS } }, results) } });
  await p.page.evaluate(l => __fake.hooks.api.setInstances(l), INSTS);
  await countReloads(p.page);
  return p;
}

describe('transfer dialogs', { skip: skip || false }, () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    if (suite) await suite.close();
  });

  it('export: parts and formats sent, progress, a cancelled save, an error, the saved file', async () => {
    const p = await openPage(suite, {});
    const { page } = p;
    try {
      await page.evaluate(() => {
        window.__x = [];
        __fake.set('instance_export', { fn: a => new Promise((res, rej) => window.__x.push({ a, res, rej })) });
        __fake.hooks.api.exportInst('fab');
      });
      assert.equal(await page.textContent('#modal h2'), `Експорт «${HOSTILE}»`);
      assert.equal(await page.$('#modal img'), null);
      assert.deepEqual(await page.$$eval('[data-part]', c => c.map(x => x.dataset.part + ':' + x.checked)),
        ['config:true', 'resourcepacks:true', 'shaderpacks:true', 'options:true', 'saves:false']);
      await page.click('[data-part="shaderpacks"]');
      await page.click('[data-part="saves"]');
      await page.click('[data-fmt="curseforge"]');
      assert.equal(await page.$eval('[data-fmt="curseforge"]', b => b.classList.contains('on')), true);
      assert.deepEqual(await page.$$eval('[data-part]', c => c.map(x => x.checked)), [true, true, false, true, true]);
      await page.click('#xSave');
      await until(() => page.evaluate(() => window.__x.length === 1), 'export asked');
      assert.deepEqual(await page.evaluate(() => window.__x[0].a), { instance: 'fab', format: 'curseforge', parts: ['config', 'resourcepacks', 'options', 'saves'] });
      assert.equal(await page.textContent('#xSave'), 'Збираємо…');
      await page.evaluate(() => __fake.emit('export-progress', { done: 7, total: 120 }));
      assert.equal(await page.textContent('.xProg'), 'Файлів: 7 з 120');
      /* While it works the dialog stays as it is: its choices take no clicks, and neither "Скасувати", ✕,
         Escape nor the veil closes it. */
      const enabled = () => page.$$eval('#modal [data-part], #modal [data-fmt], #modal [data-x]', c => c.filter(x => !x.disabled).length);
      assert.equal(await enabled(), 0);
      for (const sel of ['[data-part="config"]', '[data-part="shaderpacks"]', '[data-fmt="mrpack"]', '#modal .mBtns [data-x]', '#modal .mClose']) {
        await page.click(sel, { force: true });
      }
      await page.keyboard.press('Escape');
      await page.evaluate(() => {
        const veil = document.querySelector('#veil');
        for (const type of ['mousedown', 'mouseup', 'click']) veil.dispatchEvent(new MouseEvent(type, { bubbles: true }));
      });
      assert.equal(await veilOn(page), true);
      assert.deepEqual(await page.$$eval('[data-part]', c => c.map(x => x.checked)), [true, true, false, true, true]);
      assert.equal(await page.$eval('[data-fmt="curseforge"]', b => b.classList.contains('on')), true);
      /* Cancelled save dialog: still open, button back. */
      await page.evaluate(() => window.__x[0].res(null));
      await until(async () => (await page.textContent('#xSave')) === 'Зберегти файл…', 'button back');
      assert.equal(await page.$eval('#xSave', b => b.disabled), false);
      assert.equal(await veilOn(page), true);
      assert.equal(await enabled(), 9);
      /* No listener after the export: a late event changes nothing. */
      await page.evaluate(() => __fake.emit('export-progress', { done: 8, total: 120 }));
      assert.equal(await page.textContent('.xProg'), 'Файлів: 7 з 120');
      /* Everything unchecked: an empty list; a failure goes to the error line. */
      for (const part of ['config', 'resourcepacks', 'options', 'saves']) await page.click(`[data-part="${part}"]`);
      await page.click('[data-fmt="mrpack"]');
      await page.click('#xSave');
      await until(() => page.evaluate(() => window.__x.length === 2), 'second export');
      assert.deepEqual(await page.evaluate(() => window.__x[1].a), { instance: 'fab', format: 'mrpack', parts: [] });
      await page.evaluate(() => window.__x[1].rej('Немає місця <b>на диску</b>'));
      await until(async () => (await page.textContent('#modal .mErr')) === 'Немає місця <b>на диску</b>', 'error line');
      assert.equal(await page.$eval('#xSave', b => b.disabled), false);
      assert.equal(await enabled(), 9);
      await page.click('#xSave');
      await until(() => page.evaluate(() => window.__x.length === 3), 'third export');
      await page.evaluate(() => window.__x[2].res('C:\\Users\\me\\Desktop\\My pack.mrpack'));
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірку експортовано'), 'saved toast');
      assert.deepEqual((await toastsSeen(page)).find(t => t[0] === 'Збірку експортовано'), ['Збірку експортовано', 'My pack.mrpack']);
      assert.equal(await veilOn(page), false);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('import: the scan, rows with " · вже є у тебе", the start button, progress 1..3 of 3, success and failure', async () => {
    const p = await openPage(suite, {});
    const { page } = p;
    try {
      assert.deepEqual(await page.evaluate(() => [1, 2, 3, 4, 5, 11, 12, 14, 21, 22, 25, 101, 111, 112].map(n => n + ' ' + __fake.hooks.api.impMods(n))),
        ['1 мод', '2 моди', '3 моди', '4 моди', '5 модів', '11 модів', '12 модів', '14 модів', '21 мод', '22 моди', '25 модів', '101 мод', '111 модів', '112 модів']);
      await page.evaluate(() => {
        __fake.set('import_scan', { fn: () => new Promise(r => { window.__scan = r; }) });
        __fake.hooks.api.importLaunchers();
      });
      assert.equal(await page.textContent('#modal h2'), 'Імпорт з інших лаунчерів');
      assert.ok(await page.$('#modal .bar.ind'));
      await page.evaluate(f => window.__scan(f), FOUND);
      await until(() => page.$('#modal .impRow'), 'list');
      assert.deepEqual(await page.$$eval('.impRow', r => r.map(x => [x.querySelector('input').checked, x.querySelector('b').textContent,
        x.querySelector('small').textContent, x.querySelector('.impL').textContent])), [
        [false, 'Old', 'Forge 1.12.2 · 1 мод · вже є у тебе', 'Prism Launcher'],
        [true, '<b>New</b>', 'Quilt 1.20.1 · 22 моди · світів: 3', 'Modrinth App'],
        [true, 'Plain', 'Ванілла 1.21', 'Minecraft (.minecraft)']]);
      assert.match(await page.textContent('#modal p'), /^Знайдено: 3\. Обери, що перенести\./);
      assert.equal(await page.textContent('#impGo'), 'Імпортувати (2)');
      await page.click('.impRow:nth-child(2) input');
      await page.click('.impRow:nth-child(3) input');
      assert.equal(await page.textContent('#impGo'), 'Обери збірки');
      assert.equal(await page.$eval('#impGo', b => b.disabled), true);
      for (const n of [1, 2, 3]) await page.click(`.impRow:nth-child(${n}) input`);
      await page.click('#impWorlds');
      await page.evaluate(() => __fake.set('import_run', { fn: a => new Promise((res, rej) => { window.__run = { a, res, rej }; }) }));
      await page.click('#impGo');
      await until(() => page.evaluate(() => !!window.__run), 'import run');
      assert.deepEqual(await page.evaluate(() => window.__run.a), { items: FOUND, worlds: false });
      assert.equal(await page.textContent('#impStage'), 'Готуємось…');
      const widths = [];
      for (const [index, done, total] of [[0, 0, 10], [0, 10, 10], [1, 0, 0], [2, 5, 20], [2, 20, 20]]) {
        await page.evaluate(e => __fake.emit('import-progress', e), { name: FOUND[index].name, index, count: 3, done, total });
        widths.push(parseFloat(await page.$eval('#impBar', b => b.style.width)));
        if (index === 2 && done === 5) assert.equal(await page.textContent('#impStage'), '«Plain» · 3 з 3 · файлів 5 / 20');
        if (index === 1) assert.equal(await page.textContent('#impStage'), '«<b>New</b>» · 2 з 3');
      }
      assert.deepEqual(widths.map(w => Math.round(w)), [4, 33, 67, 75, 100]);
      /* The dialog opened again while the import runs: the sources under way are marked and not offered. */
      const FRESH = [...FOUND, found('Fresh', 'fabric', '1.21', 0, 0, 'Prism Launcher')];
      const rows = () => page.$$eval('.impRow', r => r.map(x => [x.querySelector('input').checked, x.querySelector('input').disabled, x.querySelector('small').textContent]));
      await page.evaluate(f => { __fake.set('import_scan', { value: f }); __fake.hooks.api.importLaunchers(); }, FRESH);
      await until(() => page.$('#modal .impRow'), 'list while importing');
      assert.deepEqual(await rows(), [
        [false, true, 'Forge 1.12.2 · 1 мод · переноситься зараз'],
        [false, true, 'Quilt 1.20.1 · 22 моди · світів: 3 · переноситься зараз'],
        [false, true, 'Ванілла 1.21 · переноситься зараз'],
        [true, false, 'Fabric 1.21']]);
      assert.equal(await page.textContent('#impGo'), 'Імпортувати (1)');
      await page.keyboard.press('Escape');
      const r0 = await reloads(page);
      await page.evaluate(() => window.__run.res([{ id: 'new', name: 'New one', version: '1.20.1', loader: 'quilt' }]));
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірку перенесено'), 'toast');
      assert.deepEqual((await toastsSeen(page)).find(t => t[0] === 'Збірку перенесено'), ['Збірку перенесено', 'New one']);
      assert.ok((await reloads(page)) > r0);
      assert.equal(await page.evaluate(() => __fake.hooks.page()), 'instances');
      assert.equal(await page.textContent('#ttl'), 'Збірки · New one');
      /* Once it ended they are offered again. */
      await page.evaluate(() => __fake.hooks.api.importLaunchers());
      await until(() => page.$('#modal .impRow'), 'list after the import');
      assert.deepEqual((await rows()).map(r => r.slice(0, 2)), [[false, false], [true, false], [true, false], [true, false]]);
      assert.equal((await rows())[0][2], 'Forge 1.12.2 · 1 мод · вже є у тебе');

      /* Its progress closed, the player opens a dialog of their own while the import runs: the feedback form
         typed into stays through the import's end (the new instance is not opened over it), and a held export
         dialog through its failure; the result comes as a toast and the list. */
      const heldRun = () => page.evaluate(() => __fake.held.findIndex(h => h.command === 'import_run' && !h.done));
      const startHeld = async what => {
        await page.evaluate(() => __fake.set('import_run', { hold: true }));
        await page.click('#impGo');
        await until(async () => (await heldRun()) >= 0, `${what}: the import under way`);
        await page.keyboard.press('Escape');
        await until(async () => !(await veilOn(page)), `${what}: its progress closed`);
      };
      await startHeld('the feedback form');
      await page.click('#rbFeedback');
      await page.waitForSelector('#modal #fbText');
      await page.fill('#modal #fbText', 'Імпорт іде, а я пишу відгук');
      const r2 = await reloads(page);
      await page.evaluate(i => __fake.release(i, { value: [{ id: 'two', name: 'Second one', version: '1.21', loader: 'fabric' }] }), await heldRun());
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірку перенесено' && t[1] === 'Second one'), 'the second import\'s toast');
      assert.ok((await reloads(page)) > r2);
      assert.equal(await veilOn(page), true);
      assert.equal(await page.inputValue('#modal #fbText'), 'Імпорт іде, а я пишу відгук');
      assert.equal(await page.textContent('#ttl'), 'Збірки · New one');
      await page.click('#modal [data-x]');
      await page.evaluate(() => {
        __fake.set('instance_export', { hold: true });
        __fake.hooks.api.importLaunchers();
      });
      await until(() => page.$('#impGo:not([disabled])'), 'the list for a third import');
      await startHeld('the export dialog');
      await page.evaluate(() => __fake.hooks.api.exportInst('fab'));
      await page.click('#xSave');
      await until(() => page.evaluate(() => __fake.held.some(h => h.command === 'instance_export' && !h.done)), 'the export under way');
      await page.evaluate(i => __fake.release(i, { error: 'Second one: немає місця' }), await heldRun());
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірки не перенесено' && t[1] === 'Second one: немає місця'), 'the failure\'s toast');
      assert.equal(await page.textContent('#modal h2'), `Експорт «${HOSTILE}»`);
      assert.ok(await page.$('#modal .xDlg[data-hold]'));
      await page.evaluate(() => __fake.release(__fake.held.findIndex(h => h.command === 'instance_export' && !h.done), { value: '/home/u/pack.mrpack' }));
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірку експортовано' && t[1] === 'pack.mrpack'), 'the export\'s toast');
      assert.equal(await veilOn(page), false);

      /* A failure: the list is reloaded and the errors keep their lines. */
      await page.evaluate(() => {
        delete window.__run;
        __fake.set('import_scan', { value: [{ launcher: 'MultiMC', name: 'A', version: '1.8.9', loader: 'vanilla', loader_version: null, dir: '/a', mods: 0, worlds: 0 }] });
        __fake.set('import_run', { error: 'A: папку не знайдено\nB: Permission denied' });
        __fake.hooks.api.importLaunchers();
      });
      await until(() => page.$('#impGo:not([disabled])'), 'second list');
      const r1 = await reloads(page);
      await page.click('#impGo');
      await until(async () => (await page.textContent('#modal h2')) === 'Не вийшло', 'failure');
      assert.equal(await page.textContent('#modal .failTxt'), 'A: папку не знайдено\nB: Permission denied');
      assert.ok((await page.$eval('#modal .failTxt', e => e.offsetHeight)) > 0);
      assert.ok((await reloads(page)) > r1);

      /* Nothing found, a failed scan, and a dialog closed while scanning. */
      await page.evaluate(() => { __fake.set('import_scan', { error: 'boom' }); __fake.hooks.api.importLaunchers(); });
      await until(async () => (await page.textContent('#modal h2')) === 'Збірок не знайдено', 'none found');
      assert.match(await page.textContent('#modal p'), /^Лаунчер шукає збірки Prism Launcher, MultiMC.*\. Якщо твій лаунчер інший — експортуй збірку в \.mrpack і натисни «Імпорт \.mrpack»\.$/);
      await page.evaluate(() => { __fake.set('import_scan', { fn: () => new Promise(r => { window.__scan2 = r; }) }); __fake.hooks.api.importLaunchers(); });
      await page.keyboard.press('Escape');
      await page.evaluate(f => window.__scan2(f), FOUND);
      await page.evaluate(() => new Promise(r => setTimeout(r, 100)));
      assert.equal(await veilOn(page), false);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('modpack: stages and bar from "mod-progress", the new instance opened; failure; "Імпорт .mrpack"', async () => {
    const p = await openPage(suite, {});
    const { page } = p;
    try {
      await page.evaluate(() => {
        __fake.set('modpack_install', { fn: a => new Promise((res, rej) => { window.__mp = { a, res, rej }; }) });
        __fake.hooks.api.installPack('PACK1', null);
      });
      assert.equal(await page.textContent('#modal h2'), 'Створюємо збірку з модпака');
      assert.equal(await page.textContent('#packStage'), 'Готуємось…');
      assert.deepEqual(await page.evaluate(() => window.__mp.a), { project: 'PACK1', path: null, icon: null });
      const seen = [];
      for (const [stage, done, total] of [['Завантажуємо модпак', 0, 1], ['Розпаковуємо файли модпака', 0, 0], ['Моди модпака', 3, 10], ['Моди модпака', 10, 10]]) {
        await page.evaluate(e => __fake.emit('mod-progress', e), { stage, done, total, bytes: 0 });
        seen.push([await page.textContent('#packStage'), Math.round(parseFloat(await page.$eval('#packBar', b => b.style.width)))]);
      }
      assert.deepEqual(seen, [['Завантажуємо модпак', 4], ['Розпаковуємо файли модпака', 4], ['Моди модпака • 3 / 10', 30], ['Моди модпака • 10 / 10', 100]]);
      const r0 = await reloads(page);
      await page.evaluate(h => window.__mp.res({ id: 'pk', name: h, version: '1.20.1', loader: 'fabric', loader_version: '0.15', icon: 1, image: null }), HOSTILE);
      await until(async () => (await toastsSeen(page)).some(t => t[0] === 'Збірку створено'), 'created');
      assert.deepEqual((await toastsSeen(page)).find(t => t[0] === 'Збірку створено'), ['Збірку створено', `${HOSTILE} • Fabric 1.20.1`]);
      assert.ok((await reloads(page)) > r0);
      assert.equal(await page.textContent('#ttl'), `Збірки · ${HOSTILE}`);
      assert.equal(await veilOn(page), false);

      /* Its dialog closed, the player opens the feedback form while the install runs: the form stays through
         the install's end, well or failed, and the result comes as a toast (the new instance is not opened
         over the form). */
      for (const [answer, want] of [
        [{ value: { id: 'pk2', name: 'Pack two', version: '1.21', loader: 'quilt', loader_version: '0.1', icon: 1, image: null } }, ['Збірку створено', 'Pack two • Quilt 1.21']],
        [{ error: 'Модпак пошкоджений' }, ['Збірку з модпака не створено', 'Модпак пошкоджений']]]) {
        await page.evaluate(() => {
          __fake.set('modpack_install', { hold: true });
          __fake.hooks.api.installPack('PACK2', null);
        });
        const at = await page.evaluate(() => __fake.held.findIndex(h => h.command === 'modpack_install' && !h.done));
        await page.keyboard.press('Escape');
        await until(async () => !(await veilOn(page)), `${want[0]}: its dialog closed`);
        await page.click('#rbFeedback');
        await page.waitForSelector('#modal #fbText');
        await page.fill('#modal #fbText', 'Модпак ставиться, а я пишу');
        await page.evaluate(([i, a]) => __fake.release(i, a), [at, answer]);
        await until(async () => (await toastsSeen(page)).some(t => t[0] === want[0] && t[1] === want[1]), `${want[0]}: the toast`);
        assert.equal(await veilOn(page), true, want[0]);
        assert.equal(await page.inputValue('#modal #fbText'), 'Модпак ставиться, а я пишу', want[0]);
        assert.equal(await page.textContent('#ttl'), `Збірки · ${HOSTILE}`, want[0]);
        await page.click('#modal [data-x]');
      }

      await page.evaluate(() => { __fake.set('modpack_install', { error: 'Модпак не вказує версію Minecraft' }); __fake.hooks.api.installPack(null, '/tmp/x.mrpack'); });
      await until(async () => (await page.textContent('#modal h2')) === 'Не вийшло', 'failure');
      assert.equal(await page.textContent('#modal .failTxt'), 'Модпак не вказує версію Minecraft');

      /* "Імпорт .mrpack": a picked file goes to the dialog; a cancel or a failure does nothing. */
      await page.keyboard.press('Escape');
      const before = (await calls(page, 'modpack_install')).length;
      for (const r of [{ value: null }, { error: 'no dialog' }]) {
        await page.evaluate(x => { __fake.set('mrpack_pick', x); return __fake.hooks.api.importMrpack(); }, r);
      }
      assert.equal((await calls(page, 'modpack_install')).length, before);
      await page.evaluate(() => { __fake.set('mrpack_pick', { value: '/home/u/pack.mrpack' }); __fake.set('modpack_install', { pending: true }); return __fake.hooks.api.importMrpack(); });
      await until(async () => (await calls(page, 'modpack_install')).length === before + 1, 'install from file');
      assert.deepEqual((await calls(page, 'modpack_install')).slice(-1)[0], { project: null, path: '/home/u/pack.mrpack', icon: null });
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
