/* Shared state of the page: the settings copy, the system information, the current page and the page
   table. Other modules read the live bindings; only the setters below change them. */
export let S = {};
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
