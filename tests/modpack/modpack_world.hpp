#pragma once
// A launcher with the Modrinth stand-in and a TLS file host for modpack files and pictures, plus
// builders and readers of modpack archives.
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/modrinth/fake_modrinth.hpp"
#include "net/endpoints.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"
#include "support/json.hpp"
#include "support/zip_build.hpp"

namespace dalvo::test {

struct ModpackWorld {
    TestApp t;
    FakeModrinth mr;
    FakeServer host{true};
    std::mutex m;
    std::map<std::string, std::string> served;  // raw request target -> body
    std::vector<std::string> targets;           // raw targets asked for, in order

    ModpackWorld() {
        mr.use();
        host.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> g(m);
            targets.push_back(req.target);
            auto it = served.find(req.target);
            if (it == served.end()) res.status = 404;
            else res.set_content(it->second, "application/octet-stream");
        });
        host.start();
    }

    // Serves bytes at a path of the file host and gives its address.
    std::string serve(const std::string& target, const std::string& bytes) {
        std::lock_guard<std::mutex> g(m);
        served[target] = bytes;
        return host.url() + target;
    }
    std::vector<std::string> asked() {
        std::lock_guard<std::mutex> g(m);
        return targets;
    }

    fs::path game() const { return t.data_dir() / "game"; }
    fs::path dir(const Json& inst) const { return game() / "instances" / inst["id"].get<std::string>(); }

    // A pack file in the test's home.
    fs::path pack(const std::string& name, const Json& index,
                  std::vector<std::pair<std::string, std::string>> entries = {}) {
        entries.insert(entries.begin(), {"modrinth.index.json", index.dump()});
        fs::path p = t.home() / "packs" / name;
        write_zip(p, entries);
        return p;
    }

    Json install_path(const fs::path& p) { return t.ok("modpack_install", {{"path", p.string()}}); }
    std::string install_path_err(const fs::path& p) { return t.err("modpack_install", {{"path", p.string()}}); }
};

// An index for a game version with the given dependencies and files.
inline Json pack_index(Json deps = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}, Json files = Json::array(),
                       Json name = "Pack") {
    Json j = {{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"dependencies", deps}, {"files", files}};
    if (!name.is_null()) j["name"] = name;
    return j;
}

inline Json pack_file(const std::string& path, const std::string& url, const std::string& bytes) {
    return {{"path", path},
            {"downloads", Json::array({url})},
            {"hashes", {{"sha1", sha1_hex(bytes)}}},
            {"fileSize", bytes.size()},
            {"env", {{"client", "required"}, {"server", "required"}}}};
}

// Every regular file below a folder as "relative path" -> content.
inline std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = read_text(e.path());
    return out;
}

// Entries of an archive as name -> content, in archive order of names.
inline std::vector<std::pair<std::string, std::string>> zip_entries(const fs::path& p) {
    std::vector<std::pair<std::string, std::string>> out;
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!z) return out;
    zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        std::string name = zip_get_name(z, i, ZIP_FL_ENC_RAW);
        zip_file_t* f = zip_fopen_index(z, i, 0);
        std::string data;
        char buf[65536];
        zip_int64_t k;
        while (f && (k = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, k);
        if (f) zip_fclose(f);
        out.emplace_back(name, data);
    }
    zip_discard(z);
    return out;
}

}  // namespace dalvo::test
