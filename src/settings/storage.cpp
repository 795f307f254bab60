/*
 * Measures the disk space used by parts of the game folder, deletes log archives or cached folders
 * on request, and lets the user pick a Java executable, all through three registered commands. The
 * size report and the log clean-up take their files from the same search, so both agree on what
 * counts as an archive. No result is kept between calls; the disk is read anew each time.
 */
#include "settings/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include "game/dir/dir.hpp"
#include "lib/dispatch.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace dalvo {

namespace fs = std::filesystem;

namespace {

// Passes fn the open folder's descriptor and each entry's bare name; a folder that cannot be
// opened gives no calls. Both arguments belong to the open stream, so fn must not keep them after
// it returns.
template <class Fn>
void each_entry(const fs::path& dir, Fn&& fn) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        // Without this skip path_size would descend into the same folder without end.
        if (n == "." || n == "..") continue;
        fn(::dirfd(d), e->d_name);
    }
    ::closedir(d);
}

}  // namespace

std::uint64_t path_size(const fs::path& p) {
    if (DIR* d = ::opendir(p.c_str())) {
        ::closedir(d);
        std::uint64_t total = 0;
        each_entry(p, [&](int dfd, const char* name) {
            struct stat st {};
            // A link inside the folder counts with its own size and is not descended into; an
            // entry that cannot be read adds nothing. Folders add only their contents: a 100-byte
            // file beside a subfolder holding a 50-byte file gives 150.
            if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            total += S_ISDIR(st.st_mode) ? path_size(p / name) : static_cast<std::uint64_t>(st.st_size);
        });
        return total;
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.st_size);
    return 0;
}

std::vector<fs::path> instance_log_archives(const fs::path& game) {
    std::vector<fs::path> out;
    fs::path instances = game / "instances";
    each_entry(instances, [&](int, const char* inst) {
        fs::path logs = instances / inst / "logs";
        each_entry(logs, [&](int, const char* name) {
            // The converted text serves the suffix test alone. The path is built from the raw
            // name, so a file whose name is not valid UTF-8 can still be opened or removed.
            std::string text = lossy_utf8(name);
            if (text.size() > 6 && ends_with(text, ".log.gz")) out.push_back(logs / name);
        });
    });
    return out;
}

Json storage_sizes(const fs::path& game, const std::vector<game::Instance>& instances) {
    Json per = Json::array();
    for (auto& i : instances) {
        Json e = Json::object();
        e["id"] = i.id;
        e["name"] = i.name;
        e["size"] = path_size(game / "instances" / i.id);
        per.push_back(e);
    }
    // Archives stored inside the instances folder are counted in "instances" too, so adding the
    // reported figures together would count them twice.
    std::uint64_t logs = 0;
    for (auto& f : instance_log_archives(game)) {
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0) logs += static_cast<std::uint64_t>(st.st_size);
    }
    Json out = Json::object();
    out["assets"] = path_size(game / "assets");
    out["cache"] = path_size(game / "installers") + path_size(game / "art");
    out["free"] = platform::free_disk_bytes(game).value_or(0);
    out["game"] = path_size(game / "versions") + path_size(game / "libraries");
    out["instances"] = path_size(game / "instances");
    out["java"] = path_size(game / "runtime");
    out["logs"] = logs;
    out["per"] = per;
    return out;
}

void register_storage_commands(CommandTable& t) {
    t.add({"storage_info", Mode::Async, {}, [](Call& c) {
               fs::path game = ensure_game_dir(c.app);
               auto instances = game::list_instances(c.app);
               auto task = std::async(std::launch::async, [game, instances] { return storage_sizes(game, instances); });
               try {
                   // Waits for the measuring thread and rethrows here whatever it threw, so the
                   // failure is reported as this command's error.
                   return task.get();
               } catch (const std::exception& e) {
                   fail(e.what());
               }
           }});
    t.add({"storage_clean", Mode::Async, {arg("what")}, [](Call& c) {
               fs::path game = ensure_game_dir(c.app);
               std::string what = c.args.text("what");
               if (what == "logs") {
                   for (auto& f : instance_log_archives(game)) {
                       std::error_code ec;
                       fs::remove(f, ec);
                   }
               } else if (what == "cache") {
                   for (const char* name : {"installers", "art"}) {
                       fs::path p = game / name;
                       struct stat st {};
                       // lstat looks at the entry itself, so a dangling link is not taken for
                       // missing and remove_all deletes it.
                       if (::lstat(p.c_str(), &st) != 0) continue;  // missing
                       std::error_code ec;
                       fs::remove_all(p, ec);
                       if (ec) fail(os_error_text(ec));
                   }
               } else {
                   fail("Невідомо що чистити");
               }
               return Json(nullptr);
           }});
    t.add({"java_pick", Mode::Async, {}, [](Call& c) {
               DialogRequest req;
               req.kind = DialogRequest::Kind::OpenFile;
               req.title = "Обери javaw.exe";
               // The Java executable here has no extension, so no filter narrows the choice.
               auto picked = c.app.shell().dialog(req);
               return picked ? Json(path_text(*picked)) : Json(nullptr);
           }});
}

}  // namespace dalvo
