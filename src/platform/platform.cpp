/*
 * Answers the launcher's questions about the Linux machine and acts on the desktop for it:
 * folders, memory, processors, disk space, autostart, the default handler and the trash. The
 * folder functions build on one another, from the environment through config_home to the autostart
 * file. Measuring is kept apart from judging, so system_info_for and recommended_ram_gb can be run
 * with made-up figures. Queries report an unknown value as zero, false or none, while actions fail
 * with a text.
 */
#include "platform/platform.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "build_config.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

extern char** environ;

namespace dalvo::platform {

const OsRow& os() {
    static const OsRow linux_row{"linux", "linux", "linux", "bin/java", ":", "linux-x86_64", "система"};
    return linux_row;
}

std::string identifier() { return DALVO_IDENTIFIER; }
std::string product_version() { return DALVO_VERSION; }

std::optional<fs::path> home_dir() {
    // An empty HOME counts as unset; otherwise the folders built on it would become relative to
    // the working directory.
    const char* h = std::getenv("HOME");
    if (h && *h) return fs::path(h);
    return std::nullopt;
}

fs::path app_data_dir() {
    const char* x = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored, as the XDG base directory rules ask, and the home folder is
    // used instead.
    if (x && *x && fs::path(x).is_absolute()) return fs::path(x) / identifier();
    auto h = home_dir();
    if (!h) fail("could not determine the home folder (HOME is not set)");
    return *h / ".local" / "share" / identifier();
}

fs::path config_home() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x && fs::path(x).is_absolute()) return fs::path(x);
    auto h = home_dir();
    if (!h) fail("could not determine the home folder (HOME is not set)");
    return *h / ".config";
}

void open_with_default_handler(const std::string& target) {
    pid_t pid = 0;
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawnp returns the error number itself and does not report through errno, hence
    // os_error_text(rc) below.
    int rc = posix_spawnp(&pid, "xdg-open", &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) fail(os_error_text(rc));
    // Reap it in the background so no zombie is left; nobody waits for the result.
    std::thread([pid] {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Each bound is exclusive and belongs to the next step: 8 GiB gives 3, exactly 10 gives 4, 16
// gives 6 and 32 gives 8.
std::uint32_t recommended_ram_gb(double total) {
    if (total < 6) return 2;
    if (total < 10) return 3;
    if (total < 14) return 4;
    if (total < 20) return 6;
    return 8;
}

Json system_info_for(std::uint64_t bytes, unsigned cpus) {
    double total = static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0;
    Json out = Json::object();
    out["total_ram_gb"] = std::round(total * 10.0) / 10.0;  // std::round rounds halves away from zero
    // The unrounded total decides here, so the two figures can seem to disagree: 5.96 GiB is shown
    // as 6.0 but still recommends 2.
    out["recommended_ram_gb"] = recommended_ram_gb(total);
    out["cpu_threads"] = cpus == 0 ? 4u : cpus;
    return out;
}

Json system_info() { return system_info_for(total_memory_bytes(), logical_cpus()); }

std::uint64_t total_memory_bytes() {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return 0;
    // totalram counts units of mem_unit bytes; widening before the product keeps it from
    // overflowing where long has 32 bits.
    return static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
}

unsigned logical_cpus() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

std::optional<std::uint64_t> free_disk_bytes(const fs::path& p) {
    fs::path cur = p;
    std::error_code ec;
    // Climbs until something exists, so a folder yet to be created can be asked about. The root is
    // its own parent, which ends the climb there; a relative path with no existing part runs out
    // to empty and gives none.
    while (!cur.empty() && !fs::exists(cur, ec)) {
        fs::path parent = cur.parent_path();
        if (parent == cur) break;
        cur = parent;
    }
    if (cur.empty()) return std::nullopt;
    struct statvfs st {};
    if (statvfs(cur.c_str(), &st) != 0) return std::nullopt;
    // f_bavail is the space open to unprivileged users, counted in f_frsize blocks.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

fs::path autostart_file() { return config_home() / "autostart" / (identifier() + ".desktop"); }

bool autostart_exists() {
    std::error_code ec;
    return fs::exists(autostart_file(), ec);
}

namespace {
std::string self_exe() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("dalvo-launcher") : p.string();
}
}  // namespace

std::string autostart_entry(const std::string& program) {
    // A control character cannot be written into a desktop entry's one line, and its values are UTF-8.
    bool writable = is_valid_utf8(program);
    // unsigned char matters: as a signed char, the bytes of a multi-byte UTF-8 letter would be
    // negative and be refused as control characters.
    for (unsigned char c : program)
        if (c < 0x20 || c == 0x7f) writable = false;
    if (!writable) fail("Не вдалося увімкнути автозапуск: у шляху до програми є символи, які не можна записати");
    // Exec quoting first: the path in double quotes with ", `, $ and \ escaped by a backslash, and % doubled
    // (a lone % would start a field code)...
    std::string exec = "\"";
    // For /opt/a$b this pass gives "/opt/a\$b" and the next one "/opt/a\\$b"; the desktop undoes
    // them in reverse. Swapping the passes would leave the quoting backslashes single.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
        if (c == '%') exec += '%';
        exec += c;
    }
    exec += "\" --autostart";
    // ...then the string escaping of every value, which doubles each backslash once more.
    std::string value;
    for (char c : exec) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return "[Desktop Entry]\nType=Application\nName=Dalvo Launcher\nExec=" + value +
           "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
}

void autostart_create() {
    // The text is built first, so a path that cannot be written fails before a folder or file is
    // touched.
    std::string text = autostart_entry(self_exe());
    fs::path f = autostart_file();
    create_dirs(f.parent_path());
    write_atomic(f, text);
}

void autostart_remove() {
    std::error_code ec;
    // Removing a file that is not there sets no error, so this succeeds when autostart is already
    // off.
    fs::remove(autostart_file(), ec);
    if (ec) fail(os_error_text(ec));
}

void move_to_trash(const fs::path& p) {
    GFile* f = g_file_new_for_path(p.c_str());
    GError* err = nullptr;
    gboolean ok = g_file_trash(f, nullptr, &err);
    g_object_unref(f);
    if (!ok) {
        std::string text = err ? err->message : "could not move to the trash";
        if (err) g_error_free(err);
        fail(text);
    }
}

}  // namespace dalvo::platform
