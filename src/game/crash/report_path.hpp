#pragma once
// Which paths "crash_open" may hand to the desktop's default handler.
#include <filesystem>
#include <string_view>

namespace dalvo::game {

// The canonical path of the crash report that text names: an absolute path whose canonical form is a
// regular ".txt" file directly inside "<game>/instances/<id>/crash-reports/". Fails with "Це не звіт
// про краш" for anything else (addresses, relative paths, folders, links out of that folder), and with
// "Звіт про краш не знайдено" when nothing is there.
std::filesystem::path crash_report_file(const std::filesystem::path& game, std::string_view text);

}  // namespace dalvo::game
