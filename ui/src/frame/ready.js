/* The first frame: the page draws its first page from what that page needs (settings, instances,
   accounts, art); whatever else starts at load (server pings, news, the update check, the usage event,
   the presence) waits until that page has been painted, so its requests and redraws do not stand
   between the start and the first picture. */
let drawn = false;
const waiting = [];

/* Runs fn once the first page has been painted (at once when it has). */
export function afterFirstFrame(fn) {
  if (drawn) fn();
  else waiting.push(fn);
}

/* The first page is on screen with its data: run what waited, after the frame that shows it. */
export function firstFrameDrawn() {
  if (drawn) return;
  drawn = true;
  requestAnimationFrame(() => setTimeout(() => {
    for (const fn of waiting.splice(0)) {
      try { fn(); } catch (e) { console.error(e); }
    }
  }, 0));
}
