/*
 * Sets up what the Modrinth tests share: an app under test next to a fake Modrinth. A test makes
 * an instance, registers projects and versions with the fake, runs a command through the app, then
 * reads the result back from the instance folder. The constructor calls mr.use(), so that happens
 * before a test body can issue its first command.
 */
#pragma once
// A launcher with the Modrinth stand-in: instances, versions with files, and reading "content.json".
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/modrinth/fake_modrinth.hpp"
#include "support/harness.hpp"
#include "support/json.hpp"

namespace dalvo::test {

struct ContentWorld {
    TestApp t;
    FakeModrinth mr;

    ContentWorld() { mr.use(); }

    std::string instance(const std::string& loader = "fabric", const std::string& version = "1.20.1",
                         const std::string& name = "Pack") {
        // Vanilla has no loader version, so null is sent; other loaders get the fixed text "1.0".
        Json lv = loader == "vanilla" ? Json(nullptr) : Json("1.0");
        return t.ok("instance_create", {{"name", name}, {"version", version}, {"loader", loader}, {"loaderVersion", lv}})["id"];
    }
    fs::path dir(const std::string& id) const { return t.data_dir() / "game" / "instances" / id; }

    // A project with a title and an icon address.
    void project(const std::string& id, const std::string& title, const std::string& slug = "") {
        // An empty slug becomes the id plus "-slug": project A gets "A-slug", so the two differ
        // unless a test makes them equal.
        mr.add_project({{"id", id}, {"slug", slug.empty() ? id + "-slug" : slug}, {"title", title},
                        {"icon_url", "https://cdn.example/" + id + ".png"}});
    }

    // A version of a project with one file "<file>" holding "<bytes>" (default: the version id).
    // deps: [{"project_id", "version_id"?, "dependency_type"}].
    Json version(const std::string& id, const std::string& project, const std::string& file, Json deps = Json::array(),
                 const std::string& type = "release", Json loaders = {"fabric", "quilt"},
                 Json games = {"1.20.1"}, const std::string& bytes = "") {
        // The default content differs per version id ("jar of r1" for r1), so reading a file back
        // tells which version was installed.
        Json f = mr.add_file(file, bytes.empty() ? "jar of " + id : bytes);
        Json v = {{"id", id},           {"project_id", project}, {"name", "Version " + id},
                  {"version_number", id + ".0"}, {"version_type", type}, {"loaders", loaders},
                  {"game_versions", games}, {"dependencies", deps}, {"files", Json::array({f})}};
        mr.add_version(v);
        return v;
    }

    static Json required(const std::string& project) {
        // The null version_id leaves the requirement unpinned: the installer has to choose a
        // version from the project's list.
        return {{"project_id", project}, {"version_id", nullptr}, {"dependency_type", "required"}};
    }

    // "content.json" as stored (null when missing).
    Json stored(const std::string& id) const {
        fs::path p = dir(id) / "content.json";
        if (!fs::exists(p)) return nullptr;
        return Json::parse(read_text(p));
    }
    // Keeps the order of the store, so tests can compare the order of entries too. A missing store
    // gives an empty list.
    std::vector<std::string> stored_files(const std::string& id) const {
        std::vector<std::string> out;
        Json s = stored(id);
        if (s.is_array())
            for (auto& e : s) out.push_back(e["kind"].get<std::string>() + ":" + e["file"].get<std::string>());
        return out;
    }
};

}  // namespace dalvo::test
