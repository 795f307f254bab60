/*
 * Builds a loopback copy of the services a launch talks to, for tests to launch against. The
 * constructor compiles the fake game once, points the net endpoints at its own server, fills a
 * path-to-body table and then registers one catch-all GET handler that answers from it and from
 * the version documents. Hashes in the built documents are computed from the bytes served, so the
 * two cannot drift apart. A mutex and condition variable let a test hold one asset request: block,
 * launch, wait until held, release. The free functions taking a TestApp set up or stop games
 * through it.
 */
#include "launch_world.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <thread>

#include "game/dir/dir.hpp"
#include "game/state.hpp"
#include "net/endpoints.hpp"
#include "support/crypto.hpp"

namespace dalvo::test {

namespace {

std::string slurp(const fs::path& p) { return read_text(p); }

void run(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    if (rc != 0) throw std::runtime_error("command failed: " + cmd);
}

std::string zip_bytes(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::path file = dir / "tmp.zip";
    fs::remove(file);
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (auto& [name, data] : entries) {
        char* copy = static_cast<char*>(malloc(data.size() + 1));
        memcpy(copy, data.data(), data.size());
        // The final 1 hands the malloc'd copy to libzip, which frees it when done. The data is
        // read only in zip_close, so the copy must not be freed here.
        zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, data.size(), 1), ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    return slurp(file);
}

const char* kRuntimeIndexPath = "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

}  // namespace

const GameJars& GameJars::get() {
    // A function-local static is initialised by one thread while others wait, so the compile runs
    // once. If a command throws, the static stays unset and the next call tries again.
    static GameJars jars = [] {
        GameJars j;
        fs::path dir = fs::temp_directory_path() / ("dalvo-fakegame-" + std::to_string(::getpid()));
        fs::create_directories(dir / "classes");
        fs::path src = fixture("launch/java");
        run("javac -nowarn -d '" + (dir / "classes").string() + "' '" + (src / "dalvo/FakeGame.java").string() +
            "' '" + (src / "dalvo/Lib.java").string() + "' '" + (src / "dalvo/Agent.java").string() + "'");
        // The line needs its newline: the jar tool may drop a last manifest line without one, and
        // then the JVM finds no agent class.
        write_text(dir / "agent.mf", "Premain-Class: dalvo.Agent\n");
        // Running jar inside classes makes the entry names start at dalvo/, the package path a
        // class loader looks up. Lib is left out of client.jar, so it can come only from lib.jar.
        run("cd '" + (dir / "classes").string() + "' && jar cf ../client.jar dalvo/FakeGame.class && jar cf ../lib.jar dalvo/Lib.class && jar cfm ../agent.jar ../agent.mf dalvo/Agent.class");
        j.client = slurp(dir / "client.jar");
        j.library = slurp(dir / "lib.jar");
        j.agent = slurp(dir / "agent.jar");
        j.natives = zip_bytes(dir, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"linux/x64/libfake.so", "ELF?"}});
        fs::remove_all(dir);
        return j;
    }();
    return jars;
}

std::string LaunchWorld::asset_hash(const std::string& content) const { return sha1_hex(content); }

LaunchWorld::LaunchWorld() {
    const auto& jars = GameJars::get();
    server.start();
    base = server.url();
    net::set_endpoint("mojang_manifest", base);
    net::set_endpoint("mojang_assets", base + "/assets");
    net::set_endpoint("fabric_meta", base + "/fabric");
    net::set_endpoint("quilt_meta", base + "/quilt");

    files_["/files/client.jar"] = jars.client;
    files_["/files/lib.jar"] = jars.library;
    files_["/files/natives.jar"] = jars.natives;
    files_["/files/fabric-lib.jar"] = jars.library;
    files_["/files/log.xml"] = "<Configuration/>";
    // An asset lives under the first two hex digits of its hash, then the full hash. The body is
    // the name itself, so the index can give its size by counting the name: 2 for a1, 13 for
    // blocked-asset.
    for (auto s : {"a1", "a2", "blocked-asset"}) {
        std::string h = sha1_hex(s);
        files_["/assets/" + h.substr(0, 2) + "/" + h] = s;
    }
    Json objects = Json::object();
    for (auto s : {"a1", "a2", "blocked-asset"})
        objects[std::string("minecraft/") + s] = {{"hash", sha1_hex(s)}, {"size", std::string(s).size()}};
    files_["/files/index.json"] = Json({{"objects", objects}}).dump();

    // exec replaces the shell with Java, so the process started from bin/java keeps its pid and
    // signals reach the JVM directly. The machine must have /usr/bin/java.
    std::string java_script = "#!/bin/sh\nexec /usr/bin/java \"$@\"\n";
    files_["/runtime/java"] = java_script;
    files_["/runtime/release"] = "JAVA_VERSION=\"17\"\n";
    Json mfiles = Json::object();
    mfiles["bin"] = {{"type", "directory"}};
    mfiles["bin/java"] = {{"type", "file"}, {"executable", true},
                          {"downloads", {{"raw", {{"url", base + "/runtime/java"}, {"sha1", sha1_hex(java_script)},
                                                  {"size", java_script.size()}}}}}};
    mfiles["release"] = {{"type", "file"}, {"downloads", {{"raw", {{"url", base + "/runtime/release"}}}}}};
    mfiles["legal/LICENSE"] = {{"type", "link"}, {"target", "../release"}};
    files_["/runtime/manifest.json"] = Json({{"files", mfiles}}).dump();
    Json entry = {{"manifest", {{"url", base + "/runtime/manifest.json"}}}, {"version", {{"name", "17.0.99"}}}};
    // The component name must equal javaVersion.component in new_form_document, or a launch would
    // ask for a runtime that is not listed.
    files_[kRuntimeIndexPath] =
        Json({{"linux", {{"java-runtime-test", Json::array({entry})}}}, {"windows-x64", Json::object()}}).dump();

    // The raw string is closed and reopened to splice in base. The library has only a Maven root,
    // so its address comes from the name: net.fabricmc:fabric-lib:0.1 becomes
    // net/fabricmc/fabric-lib/0.1/fabric-lib-0.1.jar, the path stored below.
    Json fabric = Json::parse(R"({"id": "fabric-loader-0.1-1.0", "mainClass": "dalvo.FakeGame",
        "arguments": {"game": ["--fabric"], "jvm": ["-Dfabric=yes"]},
        "libraries": [{"name": "net.fabricmc:fabric-lib:0.1", "url": ")" + base + R"(/maven/"}]})");
    files_["/fabric/v2/versions/loader/1.0/0.1/profile/json"] = fabric.dump();
    files_["/maven/net/fabricmc/fabric-lib/0.1/fabric-lib-0.1.jar"] = jars.library;

    // The documents read /files/index.json back out of files_ to hash it, so they can be built
    // only after it is stored.
    versions["1.0"] = new_form_document("1.0");
    versions["old"] = old_form_document("old");

    // Registered last, when files_ is complete. Nothing changes files_ after the constructor,
    // which is why handler threads read it without taking m_.
    server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::string path = req.path;
        if (path == "/mc/game/version_manifest_v2.json") {
            Json list = Json::array();
            for (auto& [id, doc] : versions) list.push_back({{"id", id}, {"type", "release"}, {"url", base + "/v/" + id + ".json"}});
            res.set_content(Json({{"versions", list}}).dump(), "application/json");
            return;
        }
        // Eight is the length of /v/ plus .json: for /v/1.0.json, 11 characters, the id is the 3
        // characters from position 3. The size test also keeps the subtraction from wrapping. An
        // unknown id falls through to the table and ends in 404.
        if (path.rfind("/v/", 0) == 0 && path.size() > 8) {
            std::string id = path.substr(3, path.size() - 8);
            auto it = versions.find(id);
            if (it != versions.end()) {
                res.set_content(it->second.dump(), "application/json");
                return;
            }
        }
        std::string blocked = sha1_hex("blocked-asset");
        if (path == "/assets/" + blocked.substr(0, 2) + "/" + blocked) {
            std::unique_lock<std::mutex> g(m_);
            if (blocked_) {
                // held_ is set under the mutex before waiting, so wait_asset_held sees the request
                // whether it starts before or after this point. It is not cleared later.
                held_ = true;
                cv_.notify_all();
            }
            // The wait gives up m_ so that release_asset can take it. Unblocked, it returns at
            // once; after 120 seconds the asset is served anyway, so a forgotten release cannot
            // hold the request forever.
            cv_.wait_for(g, std::chrono::seconds(120), [this] { return !blocked_; });
        }
        auto f = files_.find(path);
        if (f == files_.end()) {
            res.status = 404;
            return;
        }
        res.set_content(f->second, "application/octet-stream");
    });
}

LaunchWorld::~LaunchWorld() {
    // Frees a handler that may still be waiting, which could otherwise sit there for up to 120
    // seconds. The server is then stopped explicitly because it is the first member, destroyed
    // after the mutex, condition variable and table its handler uses.
    release_asset();
    server.stop();
}

void LaunchWorld::block_asset() {
    std::lock_guard<std::mutex> g(m_);
    blocked_ = true;
}

void LaunchWorld::release_asset() {
    {
        std::lock_guard<std::mutex> g(m_);
        blocked_ = false;
    }
    cv_.notify_all();
}

bool LaunchWorld::wait_asset_held() {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(120), [this] { return held_; });
}

// Leaves out the version manifest, the loader profile and the Java runtime index, whose path
// starts with /v1/ rather than /v/.
std::size_t LaunchWorld::file_requests() const {
    return server.count("/files/") + server.count("/assets/") + server.count("/runtime/") + server.count("/v/") +
           server.count("/maven/");
}

Json LaunchWorld::new_form_document(const std::string& id) const {
    const auto& jars = GameJars::get();
    Json d = Json::parse(R"({
      "id": "", "mainClass": "dalvo.FakeGame", "javaVersion": {"component": "java-runtime-test", "majorVersion": 17},
      "arguments": {
        "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}",
                {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-Dwindows=yes"}],
        "game": ["--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
                 "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
                 "--accessToken", "${auth_access_token}", "--userType", "${user_type}",
                 {"rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}],
                  "value": ["--quickPlayMultiplayer", "${quickPlayMultiplayer}"]}]},
      "libraries": [],
      "logging": {"client": {"argument": "-Dlog4j.configurationFile=${path}", "file": {"id": "client-test.xml"}}}
    })");
    d["id"] = id;
    d["downloads"]["client"] = {{"url", base + "/files/client.jar"}, {"sha1", sha1_hex(jars.client)}, {"size", jars.client.size()}};
    d["libraries"].push_back({{"name", "dalvo:lib:1"},
                              {"downloads", {{"artifact", {{"path", "dalvo/lib/1/lib-1.jar"}, {"url", base + "/files/lib.jar"},
                                                           {"sha1", sha1_hex(jars.library)}, {"size", jars.library.size()}}}}}});
    d["libraries"].push_back({{"name", "dalvo:natives:1"},
                              {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}}},
                              {"downloads", {{"classifiers", {{"natives-linux", {{"path", "dalvo/natives/1/natives-1-natives-linux.jar"},
                                                                               {"url", base + "/files/natives.jar"},
                                                                               {"sha1", sha1_hex(jars.natives)}}}}}}}});
    // Nothing is served at missing.jar: a launcher that ignored the Windows rule would get a 404
    // here.
    d["libraries"].push_back({{"name", "dalvo:windows-only:1"},
                              {"rules", Json::parse(R"([{"action":"allow","os":{"name":"windows"}}])")},
                              {"downloads", {{"artifact", {{"path", "dalvo/w/w.jar"}, {"url", base + "/files/missing.jar"}}}}}});
    std::string index = files_.at("/files/index.json");
    d["assetIndex"] = {{"id", "test-index"}, {"url", base + "/files/index.json"}, {"sha1", sha1_hex(index)}, {"size", index.size()}};
    d["logging"]["client"]["file"]["url"] = base + "/files/log.xml";
    return d;
}

Json LaunchWorld::old_form_document(const std::string& id) const {
    Json d = new_form_document(id);
    d.erase("arguments");
    d["minecraftArguments"] = "--username ${auth_player_name} --gameDir ${game_directory} --accessToken ${auth_access_token}";
    return d;
}

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::path dir = fs::temp_directory_path() / ("dalvo-zip-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<std::uintptr_t>(&entries)));
    fs::create_directories(dir);
    std::string bytes = zip_bytes(dir, entries);
    fs::remove_all(dir);
    return bytes;
}

std::string make_offline_account(TestApp& t, const std::string& name) {
    Json s = t.ok("account_add_offline", {{"name", name}});
    return s["active"].get<std::string>();
}

std::string make_instance(TestApp& t, const std::string& name, const std::string& version, const std::string& loader,
                          const std::optional<std::string>& loader_version) {
    Json args = {{"name", name}, {"version", version}, {"loader", loader}};
    if (loader_version) args["loaderVersion"] = *loader_version;
    return t.ok("instance_create", args)["id"].get<std::string>();
}

fs::path instance_path(TestApp& t, const std::string& id) { return game_dir(t.app()) / "instances" / id; }

void write_script(TestApp& t, const std::string& id, const std::string& script) {
    write_text(instance_path(t, id) / "fake-game.txt", script);
}

void stop_all_games(TestApp& t) {
    auto r = t.app().find<game::Running>();
    if (!r) return;
    std::lock_guard<std::mutex> g(r->mutex);
    // A negative pid signals the whole process group, so children of the game die too. It relies
    // on each game leading its own group.
    for (auto& [id, pid] : r->games) ::kill(-pid, SIGKILL);
}

}  // namespace dalvo::test
