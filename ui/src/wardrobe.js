/* Wardrobe page: skins and capes with live 3D figures (served as /wardrobe.js, its own bundle).
   The main script calls open() every time the wardrobe is shown and passes the helpers it shares with
   the page ($, $$, toast, esc, ico, bridge, knob, page), the dialog rule (dialogShown, dialogClosed) and
   the account functions (activeAcc, accountSheet, heads, skinWorn); this bundle imports nothing of the
   frame, so the page state stays in one place. The page lives in wardrobe/page.js, the 3D figures in
   wardrobe/figures.js. */
import { open, probe } from './wardrobe/page.js';

window.DalvoWardrobe = { open };

/* The page tests' seam: offered only when the host stand-in asks for it. */
const seam = window.__DALVO__ && window.__DALVO__.__wdTestHooks;
if (typeof seam === 'function') seam(probe);
