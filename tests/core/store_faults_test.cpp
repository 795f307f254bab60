// Stores under faults: two writers at once, a full disk, files left by killed writers, unreadable
// files kept aside, stores that are not files, and the modes of what the launcher creates.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "../wardrobe/pictures.hpp"
#include "app/sweep.hpp"
#include "game/dir/dir.hpp"
#include "settings/settings.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"
#include "support/harness.hpp"
#include "support/text.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Temporary files below dir, past the records of temporaries (the running process's own is one).
std::vector<std::string> temp_files(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec))
        if (ends_with(it->path().filename().string(), ".tmp") && it->path().parent_path().filename() != "pending")
            out.push_back(it->path().string());
    return out;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

void make_old(const fs::path& p) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ::time(nullptr) - 3600;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// A file-size limit stands in for a full disk: a write past it fails (EFBIG) the way a write to a full
// disk fails (ENOSPC), part-way, after the file was created. Deterministic and needs no privileges.
class DiskLimit {
public:
    explicit DiskLimit(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit l = old_;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~DiskLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    struct rlimit old_ {};
    sighandler_t old_handler_;
};

}  // namespace

// Two processes write one store over and over; whoever reads it in between always finds a whole file.
TEST(StoreFaults, TwoWritersNeverPublishATruncatedFile) {
    TempHome home;
    std::string tool = std::string(DALVO_BUILD_DIR) + "/tests/invoke";
    fs::path dir = home.root() / "data";
    std::string first = std::string(60000, 'a'), second = std::string(90000, 'b');
    auto cmd = [&](const std::string& value) {
        return "for i in $(seq 8); do '" + tool + "' --data-dir '" + dir.string() +
               "' settings_set '{\"changes\":{\"theme\":\"" + value + "\"}}' >/dev/null || exit 1; done";
    };
    ASSERT_EQ(std::system(cmd("x").c_str()), 0);
    FILE* a = ::popen(cmd(first).c_str(), "r");
    FILE* b = ::popen(cmd(second).c_str(), "r");
    std::atomic<bool> writing{true};
    std::thread waiter([&] {
        EXPECT_EQ(::pclose(a), 0);
        EXPECT_EQ(::pclose(b), 0);
        writing = false;
    });
    int reads = 0;
    std::string fault;
    while ((writing || reads == 0) && fault.empty()) {
        auto text = read_file(dir / "settings.json");
        auto doc = text ? parse_strict(*text) : StrictParse{};
        if (!doc.value) {
            fault = "read " + std::to_string(reads) + ": " + (text ? doc.message + " (" + std::to_string(text->size()) + " bytes)" : "missing");
            break;
        }
        std::string theme = (*doc.value)["theme"];
        EXPECT_TRUE(theme == "x" || theme == first || theme == second);
        ++reads;
    }
    waiter.join();
    EXPECT_EQ(fault, "");
    EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
}

// A write that fails part-way leaves the store as it was and no temporary file behind.
TEST(StoreFaults, FullDiskLeavesNoTemporaryFile) {
    TestApp t;
    load_settings(t.app());
    t.ok("instance_create", {{"name", "One"}, {"version", "1.20.1"}, {"loader", "vanilla"}});
    t.ok("account_add_offline", {{"name", "Steve"}});
    struct Case {
        const char* what;
        const char* store;  // below the data folder
        std::string command;
        Json args;
    } cases[] = {
        {"settings", "settings.json", "settings_set", {{"changes", {{"theme", std::string(200000, 'x')}}}}},
        {"instances", "game/instances.json", "instance_create",
         {{"name", std::string(200, 'n')}, {"version", "1.20.1"}, {"loader", "vanilla"}}},
        {"accounts", "accounts.json", "account_add_offline", {{"name", "Alex"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path store = t.data_dir() / c.store;
        std::string before = read_text(store);
        Outcome out;
        {
            DiskLimit full(16);
            out = t.call(c.command, c.args);
        }
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(read_text(store), before);
        EXPECT_EQ(temp_files(t.data_dir()), std::vector<std::string>{});
    }
}

// Temporary files of killed writers go at start, in our form and in the form earlier versions left in
// the launcher's own folders and beside its own files; a file being written, a fresh one and files of
// other programs that look like ours stay.
TEST(StoreFaults, StartSweepsStaleTemporaryFiles) {
    TestApp t;
    fs::path data = t.data_dir(), game = ensure_game_dir(t.app()), inst = game / "instances" / "abc";
    fs::create_directories(game / "skins" / "drafts");
    std::vector<fs::path> stale = {
        data / ".dalvo-k3j9x0qa.tmp", game / ".dalvo-00aa11bb.tmp", inst / ".dalvo-abcdefgh.tmp",
        inst / "logs" / ".dalvo-12345678.tmp", game / "art" / "panoramas" / "1.21" / ".dalvo-abcdefgh.tmp",
        // earlier versions' form
        data / "settings.json.k3j9x0qa.tmp", game / "instances.json.00aa11bb.tmp", game / "skins" / "skins.json.zzzzzzzz.tmp",
        game / "skins" / "3f1c.png.abcdefgh.tmp", game / "skins" / "drafts" / "d.png.12345678.tmp",
        game / "art" / "panoramas" / "1.21" / "panorama_0.png.abcdefgh.tmp", inst / "custom-icon-1700000000.png.abcdefgh.tmp",
        inst / "logs" / "launch-command.txt.k3j9x0qa.tmp", game / "instances.json.tmp"};
    fs::path fresh = data / ".dalvo-freshnew.tmp";
    fs::path busy = game / ".dalvo-busybusy.tmp";
    // Other programs' files: the game's, the player's, another launcher's.
    std::vector<fs::path> foreign = {data / "notes.tmp", game / "instances.json.tmp.keep", game / "a.TOOLONG99.tmp",
                                     game / "launcher_profiles.json.20240101.tmp", inst / "options.20240101.tmp",
                                     inst / "servers.dat.abcdefgh.tmp", inst / "logs" / "debug.12345678.tmp",
                                     game / "versions" / "1.21" / "1.21.json.abcdefgh.tmp", game / ".dalvo-toolong99.tmp",
                                     inst / "dalvo-abcdefgh.tmp"};
    for (auto& p : stale) write_text(p, "partial"), make_old(p);
    for (auto& p : foreign) write_text(p, "mine"), make_old(p);
    write_text(fresh, "partial");
    write_text(busy, "partial");
    make_old(busy);
    int fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a writer in another process still holds it

    sweep_temp_files(t.app());
    ::close(fd);
    for (auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (auto& p : foreign) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(busy));
}

// What killed downloads and pack installs left in instance folders goes at start: stores' temporary
// files, the recorded ".part" and extracted files, fetched packs. Files nobody recorded, a file still
// being written and records of a running operation stay.
TEST(StoreFaults, StartSweepsInstanceLeftovers) {
    TestApp t;
    fs::path game = ensure_game_dir(t.app()), inst = game / "instances" / "abc", pending = pending_dir(t.data_dir());
    fs::path part = inst / "mods" / "big.part", extracted = inst / "config" / "x.toml.k3j9x0qa.tmp",
             busy_part = inst / "mods" / "busy.part", live_part = inst / "mods" / "live.part";
    std::vector<fs::path> stale = {inst / "content.json.k3j9x0qa.tmp", game / "installers" / "modpack-0123456789abcdef.mrpack",
                                   part, extracted,
                                   // files the launch and the caches were writing under a temporary name
                                   inst / "logs" / "launcher-output.log.k3j9x0qa.tmp", inst / ".content-icons" / "ab.png.k3j9x0qa.tmp",
                                   game / "art" / "blocks" / "tnt_top.png.k3j9x0qa.tmp",
                                   game / "installers" / "forge-1.20.1-47.1.0-installer.jar.k3j9x0qa.tmp"};
    std::vector<fs::path> kept = {inst / "mods" / "user.part", inst / "config" / "keep.part",
                                  game / "installers" / "modpack-notours.mrpack", inst / "content.json", busy_part, live_part};
    for (auto& p : stale) write_text(p, "partial"), make_old(p);
    for (auto& p : kept) write_text(p, "mine"), make_old(p);
    auto record = [&](const std::string& name, const std::vector<fs::path>& paths) {
        std::string text;
        for (auto& p : paths) text += p.string() + '\0';
        write_text(pending / name, text);
        make_old(pending / name);
        return pending / name;
    };
    fs::path dead = record("files.abcdefgh.tmp", {part, extracted, busy_part, inst / "mods" / "gone.part"});
    // The running operation has taken busy_part over from the killed one.
    fs::path live = record("files.livelive.tmp", {live_part, busy_part});
    int live_fd = ::open(live.c_str(), O_RDONLY), busy_fd = ::open(busy_part.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live_fd, LOCK_EX), 0);  // its operation still runs in another process
    ASSERT_EQ(::flock(busy_fd, LOCK_EX), 0);  // a writer still holds it

    EXPECT_EQ(recorded_as(pending, part), Recorded::leftover);
    EXPECT_EQ(recorded_as(pending, live_part), Recorded::live);
    EXPECT_EQ(recorded_as(pending, busy_part), Recorded::live);
    EXPECT_EQ(recorded_as(pending, inst / "mods" / "user.part"), Recorded::none);
    sweep_temp_files(t.app());
    ::close(live_fd);
    ::close(busy_fd);
    for (auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
}

// An unreadable launcher.json still names the custom game folder: it is kept before it is replaced,
// with the bytes that were read.
TEST(StoreFaults, UnreadableLauncherConfigIsKept) {
    TestApp t;
    fs::path cfg = t.data_dir() / "launcher.json";
    std::string broken = "{\"game_dir\": \"/home/me/Games/mc\",";
    write_text(cfg, broken);
    fs::path to = t.home() / "elsewhere";
    write_launcher_config(t.app(), Config{to});
    ASSERT_TRUE(fs::exists(cfg.string() + ".broken"));
    EXPECT_EQ(read_text(cfg.string() + ".broken"), broken);
    EXPECT_EQ(read_launcher_config(t.app())->game_dir, to);
    // A readable file is replaced without a copy.
    fs::remove(cfg.string() + ".broken");
    write_launcher_config(t.app(), Config{});
    EXPECT_FALSE(fs::exists(cfg.string() + ".broken"));
}

// What the launcher creates is the user's alone: folders 0700, stores 0600; folders that were already
// there keep their mode.
TEST(StoreFaults, CreatedFoldersAndStoresArePrivate) {
    ::umask(022);
    TestApp t;
    load_settings(t.app());
    auto inst = t.ok("instance_create", {{"name", "One"}, {"version", "1.20.1"}, {"loader", "vanilla"}});
    t.ok("account_add_offline", {{"name", "Steve"}});
    fs::path png = t.home() / "in" / "Steve.png";
    write_text(png, make_png(64, 64));
    auto draft = t.ok("skin_import_path", {{"path", png.string()}});
    t.ok("skin_save", {{"draft", draft["path"]}, {"name", "Mine"}, {"model", "slim"}, {"source", "file"}});
    fs::path data = t.data_dir(), game = data / "game";
    for (const fs::path& d : {data, game, game / "skins", game / "instances", game / "instances" / inst["id"].get<std::string>()})
        EXPECT_EQ(mode_of(d), 0700u) << d;
    for (const fs::path& f : {data / "settings.json", data / "accounts.json", game / "instances.json", game / "skins" / "skins.json"})
        EXPECT_EQ(mode_of(f), 0600u) << f;
    // The parent that existed before (the XDG data home) is left as it was.
    EXPECT_EQ(mode_of(data.parent_path()), 0755u);
}

namespace {

struct Answer {
    int status = -1;    // the tool's exit status; 137 when the deadline killed it
    std::string out;    // its last line: the JSON result or the error text
};

// One command through the real dispatcher, in a process of its own that is killed when it has not
// answered in 30 s: a store that blocks fails the test instead of hanging the suite.
Answer invoke_within_deadline(const fs::path& data, const std::string& command, const Json& args) {
    std::string cmd = "timeout -s KILL 30 '" + std::string(DALVO_BUILD_DIR) + "/tests/invoke' --data-dir '" +
                      data.string() + "' " + command + " '" + args.dump() + "' 2>&1";
    Answer a;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return a;
    std::string all;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
    int st = ::pclose(f);
    a.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    while (!all.empty() && all.back() == '\n') all.pop_back();
    a.out = all.substr(all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1);
    return a;
}

}  // namespace

// A store that is a FIFO is never waited on: the launcher's commands answer with the defaults, the FIFO
// is moved aside as ".broken", and the next write makes a real store.
TEST(StoreFaults, AStoreThatIsAFifoGivesTheDefaults) {
    Json defaults = default_settings();
    defaults.erase("install_id");
    defaults.erase("first_run");
    struct Case {
        const char* store;  // below the data folder
        const char* read;
        std::function<bool(const Json&)> is_default;
        const char* write;  // none: the read alone is checked
        Json write_args;
        std::function<bool(const Json&)> has_written;
    } cases[] = {
        {"settings.json", "settings_get",
         [&](const Json& s) {
             Json rest = s;
             rest.erase("install_id");
             rest.erase("first_run");
             return rest == defaults;
         },
         "settings_set", {{"changes", {{"theme", "dark"}}}}, [](const Json& s) { return s["theme"] == "dark"; }},
        {"accounts.json", "accounts_list", [](const Json& s) { return s == Json::parse(R"({"active":null,"accounts":[]})"); },
         "account_add_offline", {{"name", "Steve"}}, [](const Json& s) { return s["accounts"].size() == 1 && s["accounts"][0]["name"] == "Steve"; }},
        {"game/instances.json", "instances_list", [](const Json& s) { return s == Json::array(); },
         "instance_create", {{"name", "One"}, {"version", "1.20.1"}, {"loader", "vanilla"}},
         [](const Json& s) { return s.size() == 1 && s[0]["name"] == "One"; }},
        {"launcher.json", "game_dir_get", [](const Json& s) { return s["is_default"] == true; }, nullptr, {}, nullptr},
        {"game/skins/skins.json", "skins_list", [](const Json& s) { return s["mine"] == Json::array(); }, nullptr, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        TempHome home;
        fs::path data = home.root() / "data", store = data / c.store, aside = store.string() + ".broken";
        fs::create_directories(store.parent_path());
        ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);

        Answer read = invoke_within_deadline(data, c.read, Json::object());
        ASSERT_EQ(read.status, 0) << read.out;
        auto got = parse_lenient(read.out);
        ASSERT_TRUE(got) << read.out;
        EXPECT_TRUE(c.is_default(*got)) << read.out;
        struct stat st {};
        ASSERT_EQ(::lstat(aside.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));

        if (!c.write) continue;
        Answer wrote = invoke_within_deadline(data, c.write, c.write_args);
        ASSERT_EQ(wrote.status, 0) << wrote.out;
        ASSERT_EQ(::lstat(store.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        Answer again = invoke_within_deadline(data, c.read, Json::object());
        ASSERT_EQ(again.status, 0) << again.out;
        auto after = parse_lenient(again.out);
        ASSERT_TRUE(after) << again.out;
        EXPECT_TRUE(c.has_written(*after)) << again.out;
    }
}
