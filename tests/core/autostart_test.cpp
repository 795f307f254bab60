// The autostart entry: the program's path must come back whole from the entry's Exec line, whatever
// characters it holds, or the entry is refused.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <chrono>
#include <thread>

#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

const std::string kRefused = "Не вдалося увімкнути автозапуск: у шляху до програми є символи, які не можна записати";

// What GLib makes of the entry's Exec line: the key file's string unescaping, the field-code
// expansion ("%%" is a "%"; any other field code is a fault here) and the shell-like word splitting.
std::vector<std::string> exec_words(const std::string& entry) {
    GKeyFile* kf = g_key_file_new();
    GError* err = nullptr;
    std::vector<std::string> out;
    if (g_key_file_load_from_data(kf, entry.data(), entry.size(), G_KEY_FILE_NONE, &err)) {
        gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &err);
        if (exec) {
            std::string expanded;
            bool stray = false;
            for (const char* p = exec; *p; ++p) {
                if (*p == '%') {
                    if (p[1] != '%') stray = true;
                    else ++p;
                }
                expanded += *p;
            }
            gint argc = 0;
            gchar** argv = nullptr;
            if (!stray && g_shell_parse_argv(expanded.c_str(), &argc, &argv, &err)) {
                for (gint i = 0; i < argc; ++i) out.emplace_back(argv[i]);
                g_strfreev(argv);
            }
            g_free(exec);
        }
    }
    if (err) {
        out = {std::string("error: ") + err->message};
        g_error_free(err);
    }
    g_key_file_free(kf);
    return out;
}

std::string wait_for_lines(const fs::path& p, std::size_t n) {
    for (int i = 0; i < 3000; ++i) {
        std::error_code ec;
        if (fs::exists(p, ec)) {
            std::string text = read_text(p);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= n) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_text(p);
}

}  // namespace

TEST(Autostart, EntryHandsThePathBackWhole) {
    TempHome home;
    // Launching asks the session bus to announce the start: point it at nothing, so no bus is started.
    const char* old_bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    std::optional<std::string> saved_bus = old_bus ? std::optional<std::string>(old_bus) : std::nullopt;
    g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root() / "no-bus").string()).c_str(), TRUE);
    const char* names[] = {
        "dalvo-launcher", "with space", "q\"uote", "dollar$HOME", "back`tick`", "back\\slash", "two\\\\back",
        "end\\", "per%cent", "%u", "it's", "semi;colon&|<>*?#~()", "Лаунчер Далво", "\\\"$`%",
    };
    int i = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        fs::path dir = home.root() / ("bin" + std::to_string(i++));
        fs::create_directories(dir);
        fs::path program = dir / name;
        // The program records the arguments it was started with.
        write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$DALVO_AUTOSTART_RECORD\"\n");
        fs::permissions(program, fs::perms::owner_all);
        std::string entry = platform::autostart_entry(program.string());
        EXPECT_EQ(exec_words(entry), (std::vector<std::string>{program.string(), "--autostart"})) << entry;

        // GLib's own reading of the entry starts exactly that program with exactly that argument. (GLib
        // looks for the program before it expands "%%", so it cannot load an entry for a path with "%"
        // in any spelling; the words above show what the entry says.)
        if (std::string(name).find('%') != std::string::npos) continue;
        fs::path file = dir / "entry.desktop";
        write_text(file, entry);
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
        ASSERT_NE(info, nullptr) << entry;
        fs::path record = dir / "record";
        g_setenv("DALVO_AUTOSTART_RECORD", record.c_str(), TRUE);
        GError* err = nullptr;
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &err)) << (err ? err->message : "");
        if (err) g_error_free(err);
        g_object_unref(info);
        EXPECT_EQ(wait_for_lines(record, 2), program.string() + "\n--autostart\n");
    }
    g_unsetenv("DALVO_AUTOSTART_RECORD");
    if (saved_bus) g_setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), TRUE);
    else g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(Autostart, PathsThatCannotBeWrittenAreRefused) {
    for (std::string bad : {std::string("/opt/dalvo\n/launcher"), std::string("/opt/da\rlvo"), std::string("/opt/\tdalvo"),
                            std::string("/opt/dalvo\x7f"), std::string("/opt/dalvo\x1b[0m"), std::string("/opt/\xff\xfe"),
                            std::string("/opt/dal\0vo", 11)}) {
        try {
            platform::autostart_entry(bad);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), kRefused);
        }
    }
}
