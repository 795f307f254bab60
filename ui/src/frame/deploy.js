/* The maker's deployment values the page needs, written into the bundle at build time from the same
   build settings the core is built with (DALVO_DOMAIN, DALVO_OWNER, DALVO_GAME_HOST, DALVO_BACKEND_HOST),
   so page and core agree:
   site    the maker's web site (an https origin),
   domain  the domain that marks the maker's game servers,
   owner   the owner's game name (shows the administration page),
   game    the maker's game server (the address players join),
   backend the host of its main server (port 25591) and its lobby (port 25566).
   A test host (one that offers the page's test seam, __testHooks) may lay its own game and backend over
   them (__testDeploy), so page tests ping loopback servers; the real shell never offers the seam. */
/* global __DALVO_DEPLOY__ */
const testDeploy = (() => {
  const h = window.__DALVO__;
  if (!h || typeof h.__testHooks !== 'function' || !h.__testDeploy || typeof h.__testDeploy !== 'object') return {};
  const out = {};
  for (const k of ['game', 'backend']) if (typeof h.__testDeploy[k] === 'string') out[k] = h.__testDeploy[k];
  return out;
})();
export const DEPLOY = Object.freeze(Object.assign({}, __DALVO_DEPLOY__, testDeploy));
