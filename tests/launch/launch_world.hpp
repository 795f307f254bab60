#pragma once
// A loopback world for launching: Mojang's manifest, version documents, libraries, assets and Java
// runtime index, the Fabric profile service, and a game made of a small compiled Java class.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "support/harness.hpp"
#include "support/json.hpp"

namespace dalvo::test {

struct GameJars {
    std::string client;   // holds dalvo.FakeGame
    std::string library;  // holds dalvo.Lib
    std::string natives;  // libfake.so and a META-INF entry
    std::string agent;    // a Java agent that records its argument
    static const GameJars& get();  // compiled once per test process
};

class LaunchWorld {
public:
    LaunchWorld();
    ~LaunchWorld();

    FakeServer server;
    std::string base;

    // Version documents by id, served at /v/<id>.json and listed in the manifest.
    std::map<std::string, Json> versions;
    Json new_form_document(const std::string& id) const;
    Json old_form_document(const std::string& id) const;

    // The asset object /assets/<..>/<hash of "blocked-asset"> waits until released.
    void block_asset();
    void release_asset();
    // Waits (generously) until a request for the blocked asset has arrived and is being held.
    bool wait_asset_held();

    std::size_t file_requests() const;  // libraries, client, assets, runtime files, documents

    std::string asset_hash(const std::string& content) const;

private:
    std::map<std::string, std::string> files_;  // path -> body
    std::mutex m_;
    std::condition_variable cv_;
    bool blocked_ = false;
    bool held_ = false;
};

// A ZIP archive of the entries, as bytes.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries);

// Everything a launch needs on this side: an offline account and an instance with a game script.
std::string make_offline_account(TestApp& t, const std::string& name = "Steve");
std::string make_instance(TestApp& t, const std::string& name, const std::string& version,
                          const std::string& loader = "vanilla", const std::optional<std::string>& loader_version = {});
void write_script(TestApp& t, const std::string& id, const std::string& script);
fs::path instance_path(TestApp& t, const std::string& id);
// Ends whatever game still runs (so the App can go away).
void stop_all_games(TestApp& t);

}  // namespace dalvo::test
