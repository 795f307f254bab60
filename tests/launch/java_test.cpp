// The managed Java runtime and the Ely.by authentication agent.
#include <gtest/gtest.h>

#include "game/download/download.hpp"
#include "game/java/java.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"
#include "support/crypto.hpp"
#include "support/files.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::game;
using namespace dalvo::test;

namespace {

// Installs the Java runtime and the authentication agent from a loopback server and checks which
// files end up on disk and which requests were made. RuntimeWorld keeps the index, the manifest
// and the file bodies as plain fields, and its handler reads them on each request, so a test
// changes a field and calls run again to play a newer or broken server. ensure_java goes from the
// index to the manifest to the files, and the request counts show where it stopped. The agent test
// does the same with a smaller server of its own.
const char* kIndex = "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

struct RuntimeWorld {
    TestApp t;
    FakeServer server;
    Json index;
    Json manifest;
    std::map<std::string, std::string> files;
    fs::path gdir;

    RuntimeWorld() {
        // One handler answers every path and captures this, so the object must stay where it was
        // built. Documents are serialized when asked for, so later changes to the fields take
        // effect without new routes.
        server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == kIndex) return res.set_content(index.dump(), "application/json");
            if (req.path == "/manifest.json") return res.set_content(manifest.dump(), "application/json");
            auto f = files.find(req.path);
            if (f == files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(f->second, "application/octet-stream");
        });
        server.start();
        net::set_endpoint("mojang_manifest", server.url());
        gdir = t.home() / "game";
        set_version("17.0.1");
        add_file("bin/java", "#!/bin/sh\n", true);
        add_file("lib/modules", "modules-v1");
        manifest["files"]["lib"] = {{"type", "directory"}};
        manifest["files"]["empty-dir"] = {{"type", "directory"}};
        manifest["files"]["legal/link"] = {{"type", "link"}, {"target", "../lib/modules"}};
        // Counted from runtime/jre-legacy, three steps up leave the game folder, so this link
        // would point to "outside" in the test home.
        manifest["files"]["evil"] = {{"type", "link"}, {"target", "../../../outside"}};
    }
    // Replaces the whole index, so it also brings back an entry that a test erased from it.
    void set_version(const std::string& name) {
        index = {{"linux", {{"jre-legacy", Json::array({{{"manifest", {{"url", server.url() + "/manifest.json"}}},
                                                         {"version", {{"name", name}}}}})}}}};
    }
    // The body, its hash and its size are set together, so the manifest always describes what the
    // server sends. Adding the same path with new content is how a test makes a file count as
    // changed.
    void add_file(const std::string& rel, const std::string& content, bool exec = false) {
        files["/f/" + rel] = content;
        manifest["files"][rel] = {{"type", "file"},
                                  {"executable", exec},
                                  {"downloads", {{"raw", {{"url", server.url() + "/f/" + rel}, {"sha1", sha1_hex(content)},
                                                          {"size", content.size()}}}}}};
    }
    // With an empty document no component is named, and the jre-legacy runtime is the one
    // installed.
    fs::path run(const Json& doc = Json::object(), const Instance& inst = Instance()) {
        return ensure_java(t.app(), metadata_client(), gdir, doc, inst);
    }
    // Turns the exception into its text; the fixed text for success makes an unexpected pass show
    // up in the comparison.
    std::string error(const Json& doc = Json::object()) {
        try {
            run(doc);
        } catch (const Error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

}  // namespace

TEST(Java, InstallReuseAndUpdate) {
    RuntimeWorld w;
    fs::path java = w.run();
    fs::path root = w.gdir / "runtime" / "jre-legacy";
    EXPECT_EQ(java, root / "bin" / "java");
    EXPECT_EQ(fs::status(java).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::status(root / "lib/modules").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(read_text(root / ".version"), "17.0.1");
    EXPECT_TRUE(fs::is_directory(root / "empty-dir"));
    EXPECT_EQ(read_text(root / "legal/link"), "modules-v1");  // a link inside the runtime
    // symlink_status looks at the link itself. A plain exists would follow it, and as its target
    // is missing it would report false even if the link had been made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "evil")));  // a link out of it is not made
    auto stages = w.t.events().named("launch-progress");
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages[0]["stage"], "java");

    // reuse: only the index is asked for
    w.server.clear_requests();
    w.t.events().clear();
    EXPECT_EQ(w.run(), java);
    EXPECT_EQ(w.server.requests().size(), 1u);
    EXPECT_TRUE(w.t.events().named("launch-progress").empty());

    // a version file with a line end does not match: the manifest is checked again, nothing refetched
    write_text(root / ".version", "17.0.1\n");
    w.server.clear_requests();
    w.run();
    EXPECT_EQ(w.server.count("/manifest.json"), 1u);
    // The installed files still match the manifest, so none of them is downloaded again.
    EXPECT_EQ(w.server.count("/f/"), 0u);

    // a new version fetches only the files that changed
    w.set_version("17.0.2");
    // The new content differs in both hash and size, while bin/java keeps its old entry.
    w.add_file("lib/modules", "modules-v2!");
    w.server.clear_requests();
    w.run();
    EXPECT_EQ(w.server.count("/f/lib/modules"), 1u);
    EXPECT_EQ(w.server.count("/f/bin/java"), 0u);
    EXPECT_EQ(read_text(root / ".version"), "17.0.2");
}

TEST(Java, CustomJavaAndErrors) {
    RuntimeWorld w;
    fs::path mine = w.t.home() / "my-java";
    write_text(mine, "x");
    Instance inst;
    inst.overrides = {{"java_mode", "custom"}, {"java_path", mine.string()}};
    EXPECT_EQ(w.run(Json::object(), inst), mine);
    // The player's own file is taken as it is: no index is asked for, and its content, a single
    // "x", does not matter.
    EXPECT_EQ(w.server.requests().size(), 0u);
    // a folder or a missing file as the player's Java falls back to the managed runtime
    inst.overrides["java_path"] = w.t.home().string();
    EXPECT_EQ(w.run(Json::object(), inst), w.gdir / "runtime/jre-legacy/bin/java");

    EXPECT_EQ(w.error(Json::parse(R"({"javaVersion": {"component": "java-runtime-zeta"}})")),
              "Mojang не має Java «java-runtime-zeta» для цієї системи");
    // The component name becomes part of a folder path, so one with ".." is refused as a path.
    EXPECT_NE(w.error(Json::parse(R"({"javaVersion": {"component": "../../x"}})")).find("Недопустимий шлях"),
              std::string::npos);
    w.index["linux"]["jre-legacy"][0].erase("manifest");
    EXPECT_EQ(w.error(), "Немає списку файлів Java");
    // Rebuilds the index with its manifest entry. The name also differs from the installed 17.0.1,
    // so the manifest has to be read instead of the runtime being reused.
    w.set_version("18");
    w.manifest = {{"nofiles", true}};
    EXPECT_EQ(w.error(), "Порожній список файлів Java");
    w.manifest = {{"files", {{"../escape", {{"type", "directory"}}}}}};
    EXPECT_NE(w.error().find("Недопустимий шлях"), std::string::npos);
    w.manifest = {{"files", {{"bin", {{"type", "directory"}}}}}};
    // The Java installed earlier in this test has to go, or its bin/java would hide that this
    // manifest does not bring one.
    fs::remove_all(w.gdir / "runtime");
    EXPECT_EQ(w.error(), "Java завантажилась не повністю — спробуй ще раз");
    // No version is recorded after a failed install; otherwise the next run would take the folder
    // for a finished one.
    EXPECT_FALSE(fs::exists(w.gdir / "runtime/jre-legacy/.version"));
}

// Hostile "link" entries: whatever the links of this or an earlier install lead to, no file, folder
// or link is made outside the runtime folder.
TEST(Java, LinksNeverLeadOutOfTheRuntime) {
    RuntimeWorld w;
    fs::path root = w.gdir / "runtime" / "jre-legacy";
    fs::path victim = w.t.home() / "victim";
    auto link = [&](const std::string& at, const std::string& target) {
        w.manifest["files"][at] = {{"type", "link"}, {"target", target}};
    };
    // Each name checks its own attack; a link to the runtime folder itself ("a/b/c/d") is allowed.
    link("a/b/c/d", "../../..");
    // By name, five steps up from a/b/c/d/x/y end in "a". As "a/b/c/d" is really the runtime
    // folder, the true start is x/y, and five steps up from there reach the test home, where
    // victim lies.
    link("a/b/c/d/x/y/w", "../../../../../victim");  // inside by its name, out through "a/b/c/d"
    link("abs", victim.string());
    link("p/l", "n/../..");                         // inside until "p/n" is made after it
    // Once this exists, "p/l" goes to the runtime folder through n and then two steps further up,
    // which ends in the game folder. A check made only when a link is created would miss that.
    link("p/n", "..");
    link("up", "../../../victim");
    w.run();
    EXPECT_TRUE(fs::is_symlink(root / "a/b/c/d"));
    EXPECT_EQ(fs::canonical(root / "a/b/c/d"), fs::canonical(root));
    // "x/y/w" is where "a/b/c/d/x/y/w" really lands. The links themselves are examined, so one
    // that leads nowhere would be noticed too.
    for (const char* gone : {"x/y/w", "abs", "p/l", "up"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / gone))) << gone;
    EXPECT_TRUE(fs::is_symlink(root / "p/n"));

    // A link out of the folder left by an older install: entries through it are skipped, and it goes.
    fs::create_directories(victim);
    // Made directly on disk, as an earlier install might have left it. The manifest entries below
    // then try to write through it.
    fs::create_directory_symlink(victim, root / "old");
    link("old", victim.string());
    w.manifest["files"]["old/sub"] = {{"type", "directory"}};
    w.add_file("old/pwned.txt", "pwned");
    w.add_file("a/b/c/d/x/y/w/pwned.txt", "inside");  // through "a/b/c/d": really x/y/w in the runtime
    // A new name makes the next run read the manifest again; with the old one the runtime would be
    // reused and the new entries ignored.
    w.set_version("17.0.9");
    w.run();
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "old")));
    EXPECT_EQ(read_text(root / "x/y/w/pwned.txt"), "inside");
    std::vector<fs::path> outside;
    // Searches the whole test home, not just victim, for a file that landed outside the game
    // folder. The iterator does not enter linked folders by default.
    for (auto& e : fs::recursive_directory_iterator(w.t.home()))
        if (!is_inside_canonical(w.gdir, e.path()) && e.path().filename() == "pwned.txt") outside.push_back(e.path());
    EXPECT_TRUE(outside.empty());
}

TEST(Java, EffectiveSettings) {
    TestApp t;
    apply_settings(t.app(), {{"width", 1000}, {"jvm_args", "-Dg=1"}});
    Instance inst;
    inst.overrides = {{"width", 800}, {"height", -5}, {"jvm_args", nullptr}};
    EXPECT_EQ(effective_number(inst, "width"), 800u);
    // A negative number counts as 0; it does not wrap to a huge unsigned value.
    EXPECT_EQ(effective_number(inst, "height"), 0u);
    // Null still hides the global "-Dg=1": the override applies because its key is present.
    EXPECT_TRUE(effective_setting(inst, "jvm_args").is_null());  // an override holds whatever it is
    Instance plain;
    EXPECT_EQ(effective_number(plain, "width"), 1000u);
    EXPECT_EQ(effective_setting(plain, "jvm_args"), "-Dg=1");
    // Bytes above 0x7f must not be sign-extended, and small ones keep their leading zero: ab, then
    // 01.
    EXPECT_EQ(hex_encode(std::string("\xab\x01", 2)), "ab01");
}

TEST(AuthAgent, FetchVerifyAndKeep) {
    TestApp t;
    FakeServer s;
    std::string jar = "agent jar bytes";
    Json release;
    std::string served = jar;
    // The handlers hold release and served by reference, so each step below changes the answer
    // just by assigning to them.
    s.server().Get("/artifact/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(release.dump(), "application/json");
    });
    s.server().Get("/jar", [&](const httplib::Request&, httplib::Response& res) { res.set_content(served, "application/java-archive"); });
    s.start();
    net::set_endpoint("ely_agent", s.url());
    fs::path g = t.home() / "game";
    auto client = metadata_client();
    auto err = [&] {
        try {
            ensure_auth_agent(client, g);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    release = {{"checksums", {{"sha256", sha256_hex(jar)}}}};
    EXPECT_EQ(err(), "authlib-injector: немає посилання");
    release = {{"download_url", s.url() + "/jar"}};
    EXPECT_EQ(err(), "authlib-injector: немає контрольної суми");
    // The same digest in upper case: the bytes are right, yet the comparison is exact and the
    // download is rejected.
    std::string upper = sha256_hex(jar);
    for (auto& c : upper) c = static_cast<char>(toupper(c));
    release = {{"download_url", s.url() + "/jar"}, {"checksums", {{"sha256", upper}}}};
    EXPECT_EQ(err(), "authlib-injector пошкоджений при завантаженні — спробуй ще раз");
    // A rejected download must leave no jar behind, because the next call would accept any jar
    // that is present and not empty.
    EXPECT_FALSE(fs::exists(g / "authlib/authlib-injector.jar"));
    release["checksums"]["sha256"] = sha256_hex(jar);
    EXPECT_EQ(ensure_auth_agent(client, g), g / "authlib/authlib-injector.jar");
    EXPECT_EQ(read_text(g / "authlib/authlib-injector.jar"), jar);
    // present and not empty: no request, no check
    s.clear_requests();
    // These bytes would fail the checksum, so the success below shows that the jar on disk was
    // used.
    served = "changed";
    EXPECT_EQ(ensure_auth_agent(client, g), g / "authlib/authlib-injector.jar");
    EXPECT_EQ(s.requests().size(), 0u);
    // empty: fetched again
    write_text(g / "authlib/authlib-injector.jar", "");
    // The checksum error is the proof of a new download: the server now sends "changed", which
    // does not match the digest.
    EXPECT_EQ(err(), "authlib-injector пошкоджений при завантаженні — спробуй ще раз");
    // The earlier failure left no usable jar, so the next call has to reach the server and reports
    // that it cannot.
    s.stop();
    EXPECT_EQ(err(), "Не вдалося завантажити authlib-injector для Ely.by");
}
