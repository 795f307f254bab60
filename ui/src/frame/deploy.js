/* The maker's deployment values the page needs, written into the bundle at build time from the same
   build settings the core is built with (DALVO_DOMAIN, DALVO_OWNER), so page and core agree:
   site   the maker's web site (an https origin),
   domain the domain that marks the maker's game servers,
   owner  the owner's game name (shows the administration page). */
/* global __DALVO_DEPLOY__ */
export const DEPLOY = Object.freeze(Object.assign({}, __DALVO_DEPLOY__));
