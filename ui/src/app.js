/* Dalvo Launcher: the main script of the page (served as /app.js).

   DESIGN. The page is one HTML file (index.html) with four scripts: boot.js (ui/src/boot.js, in the
   head: the start-up's first requests), the English dictionary and the language switcher (plain
   scripts), then this one. The wardrobe's script (wardrobe.js, from ui/src/wardrobe.js) and style sheet
   load when the wardrobe is first opened (frame/nav.js), and the 3D skin viewer
   (vendor/skinview3d.bundle.js) with it. The three scripts from ui/src are bundled by esbuild at build
   time as plain, unminified IIFEs, so
   the served code reads as written in the web inspector; nothing in them is global unless a module puts
   it on window on purpose (__DV_VER, __DV_EARLY, DalvoWardrobe).

   The frame (ui/src/frame/) is everything every page stands in: the host bridge (bridge.js), the rules
   that run at load (rules.js: window buttons, context menu, links), helpers (dom.js), the shared state
   (state.js), notifications (toasts.js), the dialog frame (dialogs.js), the settings writer
   (settings.js), look and language (look.js), the side rail (rail.js), segmented controls (seg.js), page
   switching (nav.js), the whole-page controls (controls.js), the splash (splash.js), the start-up
   (start.js) and the first frame that the rest of the start-up waits for (ready.js).

   Pages plug into the frame through its hook lists (hooks.js): a page module imports what it needs from
   the frame and registers its functions under the frame's hook names (renderSettings, onSegPick, ...);
   the frame calls every function of a list at its moment. An unknown hook name is refused with a throw.
   The page modules are imported by pages.js, before the frame starts. */
import './frame/rules.js';
import './pages.js';
import { offerTestSeam, start } from './frame/start.js';

offerTestSeam();
start();
