/* Whole instances in and out: the export dialog (instance_export), the import dialog for other launchers'
   instances (import_scan, import_run) and the modpack dialog (modpack_install, from a catalog project or a
   picked .mrpack). The work is native; the page chooses, shows progress from the events and ends on the
   result. Names and error texts go in as text. */
import { bridge } from '../frame/bridge.js';
import { closeModal, modal, modalErr, modalOpen } from '../frame/dialogs.js';
import { $, $$, errText, esc } from '../frame/dom.js';
import { hooks } from '../frame/hooks.js';
import { go } from '../frame/nav.js';
import { count, plural } from '../frame/numbers.js';
import { INST, TEST_API, setSelectedInst } from '../frame/state.js';
import { asIs, toast } from '../frame/toasts.js';
import { loaderName } from './catalog.js';

const invoke = (cmd, args) => bridge.invoke(cmd, args || {});
const str = v => (v == null ? '' : String(v));
const instOf = v => (v && typeof v === 'object' ? v : INST.find(i => i.id === v) || null);

/* Reloads the instance list and waits for it when the instances page gives a promise. */
const reload = () => Promise.resolve(hooks.ask('loadInstances', null)).catch(() => {});
/* Shows the instances page titled with the instance's name and opens its page. */
function openInst(created) {
  const view = INST.find(i => i.id === created.id) || created;
  go('instances', str(view.name));
  hooks.call('openDetail', view);
}

/* ---------- Export ---------- */

export const EXPORT_PARTS = [
  ['config', 'Конфіги модів', 'config, defaultconfigs'],
  ['resourcepacks', 'Ресурспаки', ''],
  ['shaderpacks', 'Шейдери', ''],
  ['options', 'Налаштування гри', 'options.txt, список серверів'],
  ['saves', 'Світи', 'може бути дуже великим']
];
const FORMATS = [
  ['mrpack', 'Modrinth (.mrpack)', 'Для Dalvo Launcher, Modrinth App, Prism. Моди з Modrinth ідуть посиланнями — файл легкий'],
  ['curseforge', 'CurseForge (.zip)', 'Імпорт у CurseForge App. Усі моди всередині архіву']
];
/* The export in progress gets the "export-progress" events; null when none runs. */
let exportProgress = null;
bridge.listen('export-progress', p => {
  if (exportProgress) exportProgress(p || {});
});

export function exportInst(inst) {
  const i = instOf(inst);
  if (!i) return;
  const st = { format: 'mrpack', parts: { config: true, resourcepacks: true, shaderpacks: true, options: true, saves: false } };
  const draw = () => {
    const box = modal(`<div class="xDlg"><div class="mHead"><h2>Експорт «${esc(i.name)}»</h2><button type="button" class="mClose" data-x aria-label="Закрити">✕</button></div>` +
      `<div class="xFmts">${FORMATS.map(([v, t, d]) =>
        `<button type="button" class="xFmt${st.format === v ? ' on' : ''}" data-fmt="${v}"><b>${t}</b><small>${d}</small></button>`).join('')}</div>` +
      '<h3>Що покласти, крім модів</h3>' +
      `<div class="xParts">${EXPORT_PARTS.map(([v, l, s]) =>
        `<label class="xPart"><input type="checkbox" data-part="${v}"${st.parts[v] ? ' checked' : ''}><span><b>${l}</b>${s ? `<small>${s}</small>` : ''}</span></label>`).join('')}</div>` +
      '<div class="mErr" hidden></div>' +
      '<div class="mBtns xFoot"><span class="xProg"></span><button type="button" class="btn" data-x>Скасувати</button><button type="button" class="btn pri" id="xSave">Зберегти файл…</button></div></div>');
    $$('[data-fmt]', box).forEach(b => b.addEventListener('click', () => {
      if (st.format === b.dataset.fmt || $('#xSave', box).disabled) return;
      st.format = b.dataset.fmt;
      draw();
    }));
    $$('[data-part]', box).forEach(c => c.addEventListener('change', () => {
      st.parts[c.dataset.part] = c.checked;
    }));
    $('#xSave', box).addEventListener('click', () => save(box));
  };
  /* While the file is chosen and written the dialog stays as it is: its choices take no clicks, and
     neither "Скасувати", ✕, Escape nor the veil closes it (the export cannot be stopped half-way). */
  const hold = (root, on) => {
    root.toggleAttribute('data-hold', on);
    $$('[data-fmt], [data-part], [data-x]', root).forEach(c => { c.disabled = on; });
  };
  const save = async box => {
    const root = $('.xDlg', box);
    const btn = $('#xSave', root);
    const prog = $('.xProg', root);
    btn.disabled = true;
    btn.textContent = 'Збираємо…';
    hold(root, true);
    modalErr('');
    const mine = p => {
      prog.textContent = `Файлів: ${Number(p.done) || 0} з ${Number(p.total) || 0}`;
    };
    exportProgress = mine;
    try {
      const path = await invoke('instance_export', { instance: i.id, format: st.format, parts: EXPORT_PARTS.map(p => p[0]).filter(p => st.parts[p]) });
      if (path == null) {
        btn.disabled = false;
        btn.textContent = 'Зберегти файл…';
      } else {
        if (root.isConnected) closeModal();
        const parts = str(path).split(/[\\/]/);
        toast('Збірку експортовано', asIs(parts[parts.length - 1]));
      }
    } catch (e) {
      if (root.isConnected) modalErr(errText(e));
      btn.disabled = false;
      btn.textContent = 'Зберегти файл…';
    } finally {
      hold(root, false);
      if (exportProgress === mine) exportProgress = null;
    }
  };
  draw();
}

/* ---------- Import from other launchers ---------- */

/* 1 мод, 3 моди, 11 модів, 22 моди */
const MODS = ['мод', 'моди', 'модів'];
export const impMods = n => plural(n, MODS);

/* Import progress: while its bar shows. */
bridge.listen('import-progress', p => {
  const bar = $('#impBar');
  if (!bar || !p) return;
  const count = Number(p.count) || 0;
  const index = Number(p.index) || 0;
  const done = Number(p.done) || 0;
  const total = Number(p.total) || 0;
  /* The pack's name is the player's own and stays as written; each part of the line is its own text. */
  const name = document.createElement('span');
  name.dataset.noi18n = '';
  name.textContent = str(p.name);
  const part = t => {
    const s = document.createElement('span');
    s.textContent = t;
    return s;
  };
  $('#impStage').replaceChildren('«', name, '»', ...(count > 1 ? [part(` · ${index + 1} з ${count}`)] : []),
    ...(total ? [part(` · файлів ${done} / ${total}`)] : []));
  const w = count > 0 ? (index + (total ? done / total : 1)) / count * 100 : 0;
  bar.style.width = Math.min(100, Math.max(4, w)) + '%';
});

/* The source folders of the imports under way: the dialog opened meanwhile marks them and does not offer
   them again. */
const underWay = new Set();

let scanSeq = 0;
export async function importLaunchers() {
  const my = ++scanSeq;
  modal(`<div class="impDlg" data-scan="${my}"><h2>Імпорт з інших лаунчерів</h2><p>Шукаю збірки на цьому компʼютері…</p><div class="bar ind"><i></i></div></div>`);
  let found;
  try {
    found = await invoke('import_scan');
  } catch (e) {
    found = [];
  }
  const root = $(`.impDlg[data-scan="${my}"]`);
  if (!root || !modalOpen()) return;
  const list = Array.isArray(found) ? found.filter(f => f && typeof f === 'object') : [];
  if (!list.length) {
    modal('<div class="impDlg"><h2>Збірок не знайдено</h2><p>Лаунчер шукає збірки <span>Prism Launcher, MultiMC, PolyMC, Modrinth App, CurseForge, ATLauncher, GDLauncher, TLauncher та офіційного лаунчера Minecraft</span>. Якщо твій лаунчер інший — експортуй збірку в <b>.mrpack</b> і натисни «Імпорт .mrpack».</p>' +
      '<div class="mBtns"><button type="button" class="btn" data-x>Закрити</button></div></div>');
    return;
  }
  const have = f => INST.some(i => str(i.name) === str(f.name) && str(i.version) === str(f.version) && str(i.loader) === str(f.loader));
  const busy = f => underWay.has(str(f.dir));
  const box = modal(`<div class="impDlg"><div class="mHead"><h2>Імпорт з інших лаунчерів</h2><button type="button" class="mClose" data-x aria-label="Закрити">✕</button></div>` +
    `<p>Знайдено: ${list.length}. Обери, що перенести. Моди, налаштування, ресурспаки й шейдери скопіюються, а в старому лаунчері нічого не зміниться.</p>` +
    `<div class="impList">${list.map((f, n) =>
      `<label class="impRow${busy(f) ? ' busy' : ''}"><input type="checkbox" data-n="${n}"${busy(f) ? ' disabled' : have(f) ? '' : ' checked'}><span class="impTxt"><b data-noi18n></b><small></small></span><span class="chip impL" data-noi18n></span></label>`).join('')}</div>` +
    '<label class="impW"><input type="checkbox" id="impWorlds" checked><span><b>Перенести світи</b><small>Одиночні світи з папки saves (можуть важити багато)</small></span></label>' +
    '<div class="mBtns"><button type="button" class="btn" data-x>Скасувати</button><button type="button" class="btn pri" id="impGo"></button></div></div>');
  $$('.impRow', box).forEach((row, n) => {
    const f = list[n];
    $('b', row).textContent = str(f.name);
    const bits = [`${loaderName(f.loader)} ${str(f.version)}`];
    const mods = Number(f.mods) || 0;
    const worlds = Number(f.worlds) || 0;
    if (mods) bits.push(count(mods, MODS));
    if (worlds) bits.push(`світів: ${worlds}`);
    if (busy(f)) bits.push('переноситься зараз');
    else if (have(f)) bits.push('вже є у тебе');
    /* One text node a part, so the language switcher meets each part whole. */
    const small = $('small', row);
    small.textContent = '';
    bits.forEach((b, i) => small.append(...(i ? [' · ', b] : [b])));
    $('.impL', row).textContent = str(f.launcher);
  });
  const goBtn = $('#impGo', box);
  const chosen = () => $$('.impRow input[type=checkbox]', box).filter(c => c.checked).map(c => list[Number(c.dataset.n)]);
  const upd = () => {
    const n = chosen().length;
    goBtn.disabled = n === 0;
    goBtn.textContent = n ? `Імпортувати (${n})` : 'Обери збірки';
  };
  upd();
  $('.impDlg', box).addEventListener('change', upd);
  goBtn.addEventListener('click', () => {
    const items = chosen().filter(f => !busy(f));
    if (items.length) runImport(items, $('#impWorlds', box).checked);
  });
}

async function runImport(items, worlds) {
  const dirs = items.map(f => str(f.dir));
  dirs.forEach(d => underWay.add(d));
  try {
    await importRun(items, worlds);
  } finally {
    dirs.forEach(d => underWay.delete(d));
  }
}

async function importRun(items, worlds) {
  const own = $('.impDlg', modal('<div class="impDlg"><h2>Переносимо збірки</h2><div class="impStage" id="impStage">Готуємось…</div><div class="bar"><i id="impBar" style="width:4%"></i></div></div>'));
  let created;
  try {
    created = await invoke('import_run', { items, worlds });
  } catch (e) {
    await reload();
    failed(e, own, 'Збірки не перенесено');
    return;
  }
  const list = Array.isArray(created) ? created.filter(c => c && typeof c === 'object') : [];
  closeOwn(own);
  await reload();
  const names = list.map(c => str(c.name)).join(', ');
  toast(list.length === 1 ? 'Збірку перенесено' : `Перенесено збірок: ${list.length}`, asIs(names), '✓');
  /* Over a dialog of the player's the toast and the list tell the result. */
  if (modalOpen()) return;
  go('instances');
  if (list.length === 1) openInst(list[0]);
}

/* A work's own dialog (its root in #modal) while it shows. The player may close it (Escape) and open another
   one while the work runs: that dialog is the player's, and the work's end leaves it as it is. */
const shows = own => own.isConnected && modalOpen();
/* A work with its own dialog has ended well: its dialog closes if it still shows. */
function closeOwn(own) {
  if (shows(own)) closeModal();
}

/* "Не вийшло" with the error text, line breaks kept: in the work's own dialog, or on its own when no dialog
   shows; over a dialog of the player's the failure comes as a toast (title) instead. */
function failed(e, own, title) {
  if (!shows(own) && modalOpen()) {
    toast(title, errText(e), '!');
    return;
  }
  const box = modal('<div class="impDlg"><h2>Не вийшло</h2><p class="failTxt"></p><div class="mBtns"><button type="button" class="btn" data-x>Закрити</button></div></div>');
  $('.failTxt', box).textContent = errText(e);
}

/* ---------- Modpack ---------- */

bridge.listen('mod-progress', p => {
  const bar = $('#packBar');
  if (!bar || !p) return;
  const done = Number(p.done) || 0;
  const total = Number(p.total) || 0;
  $('#packStage').textContent = str(p.stage) + (total > 1 ? ` • ${done} / ${total}` : '');
  bar.style.width = (total ? Math.min(100, Math.max(4, done / total * 100)) : 4) + '%';
});

/* A new instance from a Modrinth modpack: a catalog project or a local .mrpack (either may be missing). */
export async function installPack(project, path) {
  const own = $('.impDlg', modal('<div class="impDlg"><h2>Створюємо збірку з модпака</h2><div class="impStage" id="packStage">Готуємось…</div><div class="bar"><i id="packBar" style="width:4%"></i></div></div>'));
  let inst;
  try {
    inst = await invoke('modpack_install', { project: project == null ? null : String(project), path: path == null ? null : String(path), icon: null });
  } catch (e) {
    failed(e, own, 'Збірку з модпака не створено');
    return;
  }
  closeOwn(own);
  await reload();
  if (!inst || typeof inst !== 'object') return;
  setSelectedInst(inst.id);
  hooks.call('renderHome');
  toast('Збірку створено', [asIs(str(inst.name)), ` • ${loaderName(inst.loader)} ${str(inst.version)}`]);
  if (!modalOpen()) openInst(inst);
}

/* "Імпорт .mrpack": pick a file, then the modpack dialog. */
export async function importMrpack() {
  let path = null;
  try {
    path = await invoke('mrpack_pick');
  } catch (e) {
    return;
  }
  if (path) installPack(null, path);
}

hooks.register('exportInst', exportInst);
hooks.register('importLaunchers', importLaunchers);
hooks.register('importMrpack', importMrpack);
hooks.register('installPack', installPack);
Object.assign(TEST_API, { exportInst, importLaunchers, importMrpack, installPack, impMods });
