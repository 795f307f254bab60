/* Shared state of the page: the settings copy, the system information, the current page and the page
   table. Other modules read the live bindings; only the setters below change them. */
export let S = {};
/* Instances whose game runs now (ids); the play flow (pages/home.js) alone changes it. */
export const RUN = new Set();
/* The instance views as instances_list gives them (most recently played first); only the instances page's
   loadInstances replaces it, through setInstances. */
export let INST = [];
/* Whether the instance list has come at least once (home's first frame waits for it). */
export let instancesIn = false;
export const setInstances = list => {
  INST = Array.isArray(list) ? list : [];
  instancesIn = true;
};
/* The id of the current instance, or null; the play flow's curInst() resolves it against INST. */
export let selectedInst = null;
export const setSelectedInst = id => { selectedInst = id == null ? null : String(id); };
/* The game versions (mc_versions), fetched once by the first page that needs them (wizard or catalog)
   through loadVersions; null until then. */
export let VERS = null;
let versJob = null;
export const setVersions = v => { VERS = v; };
/* Fetches VERS once; concurrent callers share one request. A failure leaves VERS null and rejects. */
export function loadVersions(invoke) {
  if (VERS) return Promise.resolve(VERS);
  if (!versJob) {
    versJob = Promise.resolve(invoke('mc_versions')).then(v => { VERS = v; return v; })
      .finally(() => { versJob = null; });
  }
  return versJob;
}
export let SYS = { total_ram_gb: 8, recommended_ram_gb: 4, cpu_threads: 4 };
export let cur = 'home';
export const seenPages = new Set();

export const setSettingsCopy = v => { S = v; };
export const setSystem = v => { SYS = v; };
export const setCurrentPage = id => { cur = id; };

export const PAGES = {
  home: 'Головна',
  instances: 'Збірки',
  catalog: 'Каталог',
  servers: 'Сервери',
  wardrobe: 'Гардероб',
  friends: 'Друзі',
  profile: 'Мій профіль',
  settings: 'Налаштування'
};
/* Pages that exist but are not offered yet: reachable only through the address fragment. */
export const HELD = new Set(['friends']);
/* Helpers of page modules that the page tests reach through the test seam (start.js); nothing else reads it. */
export const TEST_API = {};
