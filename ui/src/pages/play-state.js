/* The play flow's state that home (the play flow), the console drawer and the crash window share: what
   is stopping, the one tracked launch, where and when each game was started, and the loaders' names. It
   imports nothing, so each of those modules reads it without importing another. */

/* Instance id -> the time (ms) the player asked to stop its game; kept until the game has ended and at
   least STOP_MIN ms have passed. */
export const STOPPING = new Map();
export const STOP_MIN = 900;
/* The one tracked launch. n counts launches, so a timer of an older launch knows it is stale. */
export const LS = { id: null, keys: [], cur: 0, want: 0, sub: null, held: null, pump: 0, openT: 0, cancel: null, n: 0 };
/* Instance id -> the address the game was started for ('' for the main menu), then the host it joined. */
export const launchServer = new Map();
/* Instance id -> Unix seconds of the last press of Play (the crash analysis looks from then on). */
export const launchAt = new Map();
/* Instance id -> Unix seconds of its "running" event. */
export const gameStart = new Map();

export const LOADER = { vanilla: 'Ванілла', fabric: 'Fabric', quilt: 'Quilt', neoforge: 'NeoForge', forge: 'Forge' };
export const loaderName = l => (Object.prototype.hasOwnProperty.call(LOADER, l) ? LOADER[l] : String(l == null ? '' : l));
