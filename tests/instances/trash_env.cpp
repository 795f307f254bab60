// GLib reads the home and data folders once per process, while every test has a home of its own. The
// trash therefore gets one private home for the whole test process, fixed before any test runs.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "trash_env.hpp"

namespace {

std::filesystem::path g_trash_home;

class TrashHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "dalvo-trash-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return;
        g_trash_home = templ;
        std::filesystem::create_directories(g_trash_home / ".local" / "share");
        auto keep = [](const char* n) { const char* v = std::getenv(n); return v ? std::optional<std::string>(v) : std::nullopt; };
        auto home = keep("HOME"), data = keep("XDG_DATA_HOME");
        ::setenv("HOME", g_trash_home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (g_trash_home / ".local" / "share").c_str(), 1);
        (void)g_get_home_dir();
        (void)g_get_user_data_dir();
        if (home) ::setenv("HOME", home->c_str(), 1); else ::unsetenv("HOME");
        if (data) ::setenv("XDG_DATA_HOME", data->c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        std::error_code ec;
        if (!g_trash_home.empty()) std::filesystem::remove_all(g_trash_home, ec);
    }
};

[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new TrashHome);

}  // namespace

std::filesystem::path trash_dir() { return std::filesystem::path(g_get_user_data_dir()) / "Trash"; }
