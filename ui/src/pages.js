/* The page modules, one per page or page part. Each registers its functions with the frame's hook lists
   (frame/hooks.js) when it is imported, so every import here must come before the frame starts.
   Add a page as ui/src/pages/<name>.js and import it below. */
import './pages/look.js';
import './pages/settings.js';
import './pages/instances.js';
import './pages/instsettings.js';
import './pages/wizard.js';
import './pages/catalog.js';
import './pages/content.js';
import './pages/transfer.js';
import './pages/accounts.js';
import './pages/servers.js';
import './pages/home.js';
import './pages/console.js';
import './pages/crash.js';
import './pages/profile.js';
import './pages/news.js';
import './pages/updates.js';
import './pages/presence.js';
import './pages/admin.js';
import './pages/friends.js';
