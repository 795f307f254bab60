// Downloads and game metadata under faults: a body that stalls after a burst, a body cut short without
// a declared length, and a stored version document of the wrong shape.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "game/download/download.hpp"
#include "game/versions/versions_doc.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
using Clock = std::chrono::steady_clock;

namespace {

// Serves "/stall/<name>": a burst of bytes, then nothing until the test ends. "/short": a body without
// a declared length that ends after half of what the document says. "/whole": the same body, whole.
class FaultyServer {
public:
    FaultyServer() {
        auto& s = srv.server();
        s.Get(R"(/stall/(.*))", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t off, httplib::DataSink& sink) {
                if (off == 0) {
                    std::string burst(256 * 1024, 'b');
                    sink.write(burst.data(), burst.size());
                    return true;
                }
                std::unique_lock<std::mutex> g(m_);
                cv_.wait_for(g, std::chrono::seconds(120), [this] { return released_; });
                return false;
            });
        });
        s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                sink.write(kBody.data(), kBody.size() / 2);
                sink.done();
                return true;
            });
        });
        s.Get("/whole", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                sink.write(kBody.data(), kBody.size());
                sink.done();
                return true;
            });
        });
        srv.start();
    }
    ~FaultyServer() {
        {
            std::lock_guard<std::mutex> g(m_);
            released_ = true;
        }
        cv_.notify_all();
    }
    static inline const std::string kBody = std::string(10000, 'z');
    FakeServer srv;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

std::string run(TestApp& t, std::vector<game::DownloadItem> items) {
    auto client = game::metadata_client();
    try {
        game::download_all(std::move(items), t.app(), client, "mod-progress", "mods");
        return "";
    } catch (const Error& e) {
        return e.what();
    }
}

}  // namespace

// A body that stops after a burst ends "dl_timeout" seconds after its last byte and fails; so does a
// metadata answer that stalls. The bound checked here is generous: the point is that it ends.
TEST(DownloadFaults, StalledBodyEndsAfterTheReadTimeout) {
    FaultyServer f;
    TestApp t;
    apply_settings(t.app(), {{"dl_auto", false}, {"dl_timeout", 5}, {"dl_retries", 1}});
    game::DownloadItem item;
    item.url = f.srv.url() + "/stall/lib.jar";
    item.path = t.home() / "files" / "lib.jar";
    auto start = Clock::now();
    std::string error = run(t, {item});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(error.rfind("Не вдалося завантажити lib.jar: ", 0), 0u) << error;
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(item.path));
    EXPECT_FALSE(fs::exists(t.home() / "files" / "lib.part"));

    net::set_endpoint("mojang_manifest", f.srv.url() + "/stall");
    start = Clock::now();
    std::string versions = t.err("mc_versions");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
    EXPECT_NE(versions.find("timed out"), std::string::npos) << versions;
}

// A file whose document gives its size but no SHA-1 is refused when the server ends it early without
// having announced a length; the whole body is accepted.
TEST(DownloadFaults, KnownSizeIsCheckedWithoutAHash) {
    FaultyServer f;
    TestApp t;
    apply_settings(t.app(), {{"dl_auto", false}, {"dl_retries", 2}});
    game::DownloadItem cut;
    cut.url = f.srv.url() + "/short";
    cut.path = t.home() / "files" / "half.jar";
    cut.size = FaultyServer::kBody.size();
    EXPECT_EQ(run(t, {cut}), "Не вдалося завантажити half.jar: файл пошкоджений при завантаженні");
    EXPECT_FALSE(fs::exists(cut.path));
    EXPECT_FALSE(fs::exists(t.home() / "files" / "half.part"));

    game::DownloadItem whole = cut;
    whole.url = f.srv.url() + "/whole";
    EXPECT_EQ(run(t, {whole}), "");
    EXPECT_EQ(read_text(whole.path), FaultyServer::kBody);
}

// A body that goes past the file's size is cut there (not read to its end, not tried again); without a
// size, at the 256 MiB cap. Each case asserts what the server managed to send.
TEST(DownloadFaults, BodyPastItsSizeIsCut) {
    FakeServer srv;
    std::atomic<std::uint64_t> sent{0};
    serve_endless(srv.server(), R"(/endless/(.*))", sent);
    srv.start();
    TestApp t;
    apply_settings(t.app(), {{"dl_auto", false}, {"dl_retries", 3}});
    struct Case {
        std::optional<std::uint64_t> size;
        std::string error;
        std::uint64_t most_sent;
    } cases[] = {
        {10, "Не вдалося завантажити a.jar: файл пошкоджений при завантаженні", 64ull << 20},
        {std::nullopt, "Не вдалося завантажити a.jar: error sending request for url (" + srv.url() + "/endless/2): Maximum file size exceeded",
         (256ull + 64) << 20},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(n);
        game::DownloadItem item;
        item.url = srv.url() + "/endless/" + std::to_string(++n);
        item.path = t.home() / "files" / "a.jar";
        item.size = c.size;
        srv.clear_requests();
        EXPECT_EQ(run(t, {item}), c.error);
        EXPECT_LT(sent.load(), c.most_sent);
        EXPECT_EQ(srv.count("/endless/"), 1u);  // not tried again
        EXPECT_FALSE(fs::exists(item.path));
        EXPECT_FALSE(fs::exists(t.home() / "files" / "a.part"));
    }
}

// The engine's ".part" name is never taken from a file it did not make: a present one is refused (and
// left as it is) unless a record of a killed download names it; a path that names a folder leaves
// nothing behind.
TEST(DownloadFaults, PartFilesOfOthersAreLeftAlone) {
    FakeServer srv;
    srv.server().Get("/body", [](const httplib::Request&, httplib::Response& res) { res.set_content("body!", "text/plain"); });
    srv.start();
    TestApp t;
    apply_settings(t.app(), {{"dl_auto", false}, {"dl_retries", 1}});
    fs::path dir = t.home() / "inst";
    fs::path pending = pending_dir(t.data_dir());
    write_text(dir / "config" / "keep.part", "the user's own");
    write_text(dir / "mods" / "left.part", "half of a download");
    write_text(pending / "files.abcdefgh.tmp", (dir / "mods" / "left.part").string() + '\0');
    fs::create_directories(dir / "mods" / "folder");

    auto item = [&](const fs::path& p, std::optional<std::uint64_t> size = std::nullopt) {
        game::DownloadItem i;
        i.url = srv.url() + "/body";
        i.path = p;
        i.size = size;
        return i;
    };
    struct Case {
        fs::path path;
        std::optional<std::uint64_t> size;
        std::string error;
    } cases[] = {
        {dir / "config" / "keep.jar", {}, "Файл " + (dir / "config" / "keep.part").string() + " уже існує, і лаунчер його не створював"},
        {dir / "mods" / "left.jar", {}, ""},
        {dir / "mods" / "folder", 5, "Is a directory (os error 21)"},
    };
    auto records = [&] {
        std::set<fs::path> out(fs::directory_iterator(pending), fs::directory_iterator{});
        out.erase(pending / "files.abcdefgh.tmp");
        return out;
    };
    const auto records_before = records();  // the process's own record of temporaries
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(run(t, {item(c.path, c.size)}), c.error);
    }
    EXPECT_EQ(read_text(dir / "config" / "keep.part"), "the user's own");
    EXPECT_FALSE(fs::exists(dir / "config" / "keep.jar"));
    EXPECT_EQ(read_text(dir / "mods" / "left.jar"), "body!");
    EXPECT_FALSE(fs::exists(dir / "mods" / "left.part"));
    EXPECT_FALSE(fs::exists(dir / "mods" / "folder.part"));
    EXPECT_TRUE(fs::is_directory(dir / "mods" / "folder"));
    // The engine's own records are gone with its calls.
    EXPECT_EQ(records(), records_before);
}

// Another process's start-up sweep that runs between a ".part" file's open and its lock takes nothing from
// the download: neither a killed download's ".part" it takes over, nor a new one that a killed download's
// record also names, nor one the sweep still holds locked while it removes it when the download locks. The
// sweep runs in that moment through the engine's hook, on descriptors of its own as another process would.
TEST(DownloadFaults, SweepBetweenAPartsOpenAndItsLockTakesNothing) {
    FakeServer srv;
    srv.server().Get("/body", [](const httplib::Request&, httplib::Response& res) { res.set_content("body!", "text/plain"); });
    srv.start();
    TestApp t;
    apply_settings(t.app(), {{"dl_auto", false}, {"dl_retries", 1}});
    fs::path pending = pending_dir(t.data_dir());
    fs::path mods = t.home() / "inst" / "mods";
    struct Case {
        const char* name;
        bool left;        // the killed download's ".part" is still there
        bool still_held;  // the sweep holds the file's lock until after it removed it, on a thread of its own
    } cases[] = {{"taken-over", true, false}, {"made-new", false, false}, {"held", true, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path jar = mods / (std::string(c.name) + ".jar");
        fs::path part = mods / (std::string(c.name) + ".part");
        fs::path dead = pending / "files.deadbeef.tmp";
        if (c.left) write_text(part, "half of a download");
        write_text(dead, part.string() + '\0');
        fs::last_write_time(dead, fs::file_time_type::clock::now() - std::chrono::hours(1));
        int sweeps = 0;
        std::thread held;
        game::set_part_open_hook([&](const fs::path& p) {
            if (p != part || sweeps++) return;
            if (!c.still_held) {
                sweep_recorded(pending);
                EXPECT_FALSE(fs::exists(dead)) << "the sweep did not run in the moment before the lock";
                return;
            }
            int f = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(f, 0);
            ASSERT_EQ(::flock(f, LOCK_EX | LOCK_NB), 0);
            held = std::thread([f, part] {
                std::this_thread::yield();
                ::unlink(part.c_str());
                ::close(f);
            });
        });
        game::DownloadItem i;
        i.url = srv.url() + "/body";
        i.path = jar;
        std::string error = run(t, {i});
        game::set_part_open_hook(nullptr);
        if (held.joinable()) held.join();
        EXPECT_EQ(error, "");
        EXPECT_GT(sweeps, 0);
        EXPECT_EQ(fs::exists(jar) ? read_text(jar) : "(missing)", "body!");
        EXPECT_FALSE(fs::exists(part));
        fs::remove(dead);
    }
}

// A ".part" file that a live download holds is left exactly as it stands by a second download of the same
// file, on descriptors of its own as another process would: whether the first took it over from a killed
// download whose record still names it, or made it new. The second fails and says why; the first ends with
// its file whole, matching its SHA-1.
TEST(DownloadFaults, APartAnotherDownloadWritesIsLeftAsItStands) {
    std::string body(512 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
    const std::size_t half = body.size() / 2;
    FakeServer srv;
    // "/held": half of the body, then the rest once the test lets it go; "/body": all of it at once.
    HeldBody held(srv.server(), "/held", body);
    srv.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
    srv.start();
    TestApp t;
    apply_settings(t.app(), {{"dl_auto", false}, {"dl_retries", 1}});
    fs::path pending = pending_dir(t.data_dir());
    struct Case {
        const char* name;
        bool killed;  // a killed download left the ".part", and its record still names it
    } cases[] = {{"after-a-killed-one", true}, {"both-new", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path jar = t.home() / "versions" / c.name / (std::string(c.name) + ".jar");
        fs::path part = jar.parent_path() / (std::string(c.name) + ".part");
        fs::path dead = pending / "files.deadbeef.tmp";
        if (c.killed) {
            write_text(part, std::string(300 * 1024, 'k'));
            write_text(dead, part.string() + '\0');
            fs::last_write_time(dead, fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
        held.hold();
        auto item = [&](const char* at) {
            game::DownloadItem i;
            i.url = srv.url() + at;
            i.path = jar;
            i.sha1 = sha1_hex(body);
            i.size = body.size();
            return i;
        };
        std::string first = "(not ended)";
        std::thread one([&] { first = run(t, {item("/held")}); });
        // The first download has written the first half of the body into its ".part".
        auto has_half = [&] {
            std::error_code ec;
            auto size = fs::file_size(part, ec);
            return !ec && size == half && read_text(part) == body.substr(0, half);
        };
        for (auto until = Clock::now() + std::chrono::seconds(60); !has_half() && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(has_half()) << "the first download did not write its first half";

        EXPECT_EQ(run(t, {item("/body")}),
                  "Файл " + jar.string() + " уже качає інше завантаження лаунчера — спробуй ще раз, коли воно завершиться");
        EXPECT_TRUE(has_half()) << "the second download changed the file the first one writes";
        held.release();
        one.join();
        EXPECT_EQ(first, "");
        EXPECT_EQ(file_sha1_hex(jar.string()).value_or("(missing)"), sha1_hex(body));
        EXPECT_FALSE(fs::exists(part));
        fs::remove(dead);
    }
}

// A ".part" file that a running download holds fails a later download of the same file, while the other
// files of that call go on and arrive whole: whether the running download's record names the file beside a
// killed one's when the later download looks (it fails at once, never even opening the file), or the running
// download takes the killed one's file over just after that look (through the engine's hook, between the
// later download's open and its lock), or the file's lock is held with no running record naming it. The
// running download is another process's as the engine sees it: a record and descriptors of its own. The
// later download names the file it was fetching and says what to do, and leaves every held file as it stands.
TEST(DownloadFaults, APartARunningDownloadHoldsFailsAtOnceWhileTheRestGoOn) {
    FakeServer srv;
    srv.server().Get(R"(/body/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("body of " + req.matches[1].str(), "application/octet-stream");
    });
    srv.start();
    TestApp t;
    apply_settings(t.app(), {{"dl_auto", false}, {"dl_retries", 1}, {"dl_parallel", 8}});
    fs::path pending = pending_dir(t.data_dir());
    enum Taken { before_the_look, after_the_look, unnamed };  // unnamed: locked, named by no running record
    struct Case {
        const char* name;
        Taken taken;
    } cases[] = {{"named-by-both", before_the_look}, {"taken-after-the-look", after_the_look}, {"held-unnamed", unnamed}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = t.home() / "versions" / c.name;
        std::vector<fs::path> held, free;
        for (int i = 1; i <= 3; ++i) {
            held.push_back(dir / ("held-" + std::to_string(i) + ".jar"));
            free.push_back(dir / ("free-" + std::to_string(i) + ".jar"));
        }
        auto part_of = [](const fs::path& jar) { return fs::path(jar).replace_extension(".part"); };
        auto half = [](const fs::path& jar) { return "the running download's half of " + jar.filename().string(); };
        // Killed downloads' records name the held files, some written before the running download's record
        // and some after, so that the look meets one of them before it, in any order of the folder.
        std::string named;
        for (auto& jar : held) {
            write_text(part_of(jar), half(jar));
            named += part_of(jar).string() + '\0';
        }
        std::vector<fs::path> dead;
        auto kill_one = [&] {
            dead.push_back(pending / ("files.dead000" + std::to_string(dead.size()) + ".tmp"));
            write_text(dead.back(), named);
            fs::last_write_time(dead.back(), fs::file_time_type::clock::now() - std::chrono::hours(1));
        };
        for (int i = 0; i < 3; ++i) kill_one();
        auto running = std::make_unique<TempRecord>(pending);
        std::vector<int> holds;
        auto take_over = [&](const fs::path& part) {
            if (c.taken != unnamed) running->add(part);
            int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            holds.push_back(fd);
        };
        if (c.taken != after_the_look)
            for (auto& jar : held) take_over(part_of(jar));
        for (int i = 0; i < 3; ++i) kill_one();

        std::set<fs::path> opened;
        game::set_part_open_hook([&](const fs::path& p) {
            opened.insert(p);
            if (c.taken == after_the_look && p.filename().string().rfind("held-", 0) == 0 && holds.size() < held.size())
                take_over(p);
        });
        std::vector<game::DownloadItem> items;
        for (auto* jars : {&held, &free})
            for (auto& jar : *jars) {
                game::DownloadItem i;
                i.url = srv.url() + "/body/" + jar.filename().string();
                i.path = jar;
                items.push_back(i);
            }
        std::string error = run(t, items);
        game::set_part_open_hook(nullptr);

        std::set<std::string> texts;
        for (auto& jar : held)
            texts.insert("Файл " + jar.string() + " уже качає інше завантаження лаунчера — спробуй ще раз, коли воно завершиться");
        EXPECT_TRUE(texts.count(error)) << error;
        for (auto& jar : held) {
            EXPECT_FALSE(fs::exists(jar)) << jar;
            EXPECT_EQ(read_text(part_of(jar)), half(jar)) << "the later download changed a file the running one holds";
            if (c.taken == before_the_look) EXPECT_FALSE(opened.count(part_of(jar))) << "opened " << part_of(jar);
        }
        for (auto& jar : free) {
            EXPECT_EQ(fs::exists(jar) ? read_text(jar) : "(missing)", "body of " + jar.filename().string());
            EXPECT_FALSE(fs::exists(part_of(jar)));
        }
        for (int fd : holds) ::close(fd);
        running.reset();
        for (auto& jar : held) fs::remove(part_of(jar));
        for (auto& d : dead) fs::remove(d);
    }
}

// A stored version document that is JSON of the wrong shape is fetched anew like an unreadable one; a
// fetched document of the wrong shape is not kept.
TEST(DownloadFaults, WrongShapedVersionDocumentIsFetchedAgain) {
    FakeServer srv;
    std::string good = R"({"id":"1.21.5","downloads":{"client":{"url":"http://127.0.0.1:9/client.jar"}}})";
    std::string served = good;
    srv.server().Get("/mc/game/version_manifest_v2.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"versions", {{{"id", "1.21.5"}, {"url", srv.url() + "/v/1.21.5.json"}}}}}.dump(),
                        "application/json");
    });
    srv.server().Get("/v/1.21.5.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(served, "application/json");
    });
    srv.start();
    TestApp t;
    net::set_endpoint("mojang_manifest", srv.url());
    fs::path gdir = t.home() / "game";
    fs::path file = gdir / "versions" / "1.21.5" / "1.21.5.json";
    auto client = game::metadata_client();
    std::string deep = std::string(300000, '[') + std::string(300000, ']');  // unreadable: nested too deep
    for (std::string stored : {std::string("[]"), std::string("{}"), std::string("42"),
                               std::string(R"({"downloads":{"client":{"url":5}}})"), std::string(R"({"downloads":[]})"), deep}) {
        SCOPED_TRACE(stored.substr(0, 40));
        write_text(file, stored);
        EXPECT_EQ(game::load_version_document(client, gdir, "1.21.5"), Json::parse(good));
        EXPECT_EQ(Json::parse(read_text(file)), Json::parse(good));
    }
    fs::remove(file);
    served = "{}";
    EXPECT_EQ(game::load_version_document(client, gdir, "1.21.5"), Json::object());
    EXPECT_FALSE(fs::exists(file));
    served = good;
    game::load_version_document(client, gdir, "1.21.5");
    // A good stored document is used as it is: no server needed.
    srv.stop();
    EXPECT_EQ(game::load_version_document(client, gdir, "1.21.5"), Json::parse(good));
}
