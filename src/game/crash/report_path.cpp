/*
 * Checks a text in two passes: first its own wording, before the disk is touched, then the path
 * left once links are resolved, since a link can lead out of the folder its spelling shows.
 */
#include "game/crash/report_path.hpp"

#include <sys/stat.h>

#include "support/error.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

fs::path crash_report_file(const fs::path& game, std::string_view text) {
    const char* not_a_report = "Це не звіт про краш";
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) fail(not_a_report);
    fs::path p(text);
    bool in_reports = false;
    for (auto& part : p)
        if (part == "crash-reports") in_reports = true;
    if (!in_reports || p.extension() != ".txt") fail(not_a_report);

    std::error_code ec;
    fs::path canon = fs::canonical(p, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) fail("Звіт про краш не знайдено");
        fail(not_a_report);
    }
    // Canonical as well, so that a game folder reached through a link still compares equal below.
    fs::path instances = fs::canonical(game / "instances", ec);
    if (ec) fail(not_a_report);
    fs::path folder = canon.parent_path();
    // For "/g/instances/a/crash-reports/x.txt" two steps up from the folder give "/g/instances",
    // so exactly one level may lie between.
    if (canon.extension() != ".txt" || folder.filename() != "crash-reports" ||
        folder.parent_path().parent_path() != instances)
        fail(not_a_report);
    // The canonical path names no link, so this looks at the file itself: no folder, FIFO or device.
    struct stat st {};
    if (::stat(canon.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail(not_a_report);
    return canon;
}

}  // namespace dalvo::game
