/* The page modules, one per page or page part. Each registers its functions with the frame's hook lists
   (frame/hooks.js) when it is imported, so every import here must come before the frame starts.
   Add a page as ui/src/pages/<name>.js and import it below. */
import './pages/look.js';
import './pages/settings.js';
import './pages/admin.js';
import './pages/friends.js';
