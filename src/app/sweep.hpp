#pragma once
// The start-up sweep of what killed work left behind, across the launcher's data and game folders.
#include "lib/app.hpp"

namespace dalvo {

// Removes the temporary files that killed writes left: beside the stores, skin files and instance stores,
// the recorded ones (downloads, pack installs) and fetched packs; and the empty instance folders of
// creations killed before the instance list named them (start-up).
void sweep_temp_files(App& app);

}  // namespace dalvo
