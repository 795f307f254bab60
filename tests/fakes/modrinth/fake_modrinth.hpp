#pragma once
// A stand-in for the Modrinth API on 127.0.0.1 over TLS (the test CA). It answers the nine requests
// of the content commands under "/v2" from a table the test fills (projects, versions, files), serves
// the files and icons, can fail any route on request, and records every request with the connection
// it came on.
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/json.hpp"

namespace dalvo::test {

class FakeModrinth {
public:
    // The routes, as named in faults: "search", "project", "project_versions", "version", "projects",
    // "version_files", "version_files_update", "version_file", "files", "icons".
    struct Fault {
        int status = 0;          // answer with this status (e.g. 404, 500) and a small JSON error body
        bool not_json = false;   // answer 200 with a body that is not JSON
        int delay_ms = 0;        // wait before answering
        bool close = false;      // close the connection before anything of the answer is sent
        bool cut_body = false;   // send the head and half the body, then close the connection
        int gzip_mib = 0;        // answer 200 with a gzip body (Content-Encoding) that unpacks to this many MiB
        int plain_mib = 0;       // answer 200 with a plain body of this many MiB (its length announced)
        int times = -1;          // how many requests it hits (-1: all)
        bool hold = false;       // wait until release_held() before the rest of the fault (or the answer)
    };

    struct Request {
        std::string method;
        std::string route;
        std::string target;  // path with the query exactly as sent
        std::string body;
        std::string user_agent;
        int remote_port = 0;  // one port per connection
    };

    // tls: serve HTTPS with a certificate of the test CA and make the client trust it.
    explicit FakeModrinth(bool tls = true);
    ~FakeModrinth();
    FakeModrinth(const FakeModrinth&) = delete;
    FakeModrinth& operator=(const FakeModrinth&) = delete;

    // Points the endpoint "modrinth_api" at this server ("<url>/v2").
    void use();
    std::string url() const;  // "https://127.0.0.1:PORT"
    int port() const { return port_; }

    // The table. A project object needs "id"; "slug", "title", "icon_url" as the test likes.
    void add_project(const Json& project);
    // A version object: "id", "project_id", "game_versions", "loaders", "version_type", "files", ...
    // Versions of a project are listed in the order they were added (newest first, as Modrinth lists).
    void add_version(const Json& version);
    // Serves bytes under "/files/<name>" and returns a file object {"hashes", "url", "filename",
    // "primary", "size"} for a version.
    Json add_file(const std::string& name, const std::string& bytes, bool primary = true);
    // The answer of "/search" (the query is only recorded).
    void set_search_answer(const Json& answer);
    void set_fault(const std::string& route, Fault f);
    void clear_faults();
    // Waits (generously) until a request is being held by a "hold" fault; lets every held request (and
    // every later one) go on.
    bool wait_held();
    void release_held();
    // After a release, "hold" faults hold the requests that come from now on again.
    void hold_again();

    // A whole table from one JSON document {"projects": [...], "versions": [...], "files": {name: text},
    // "search": {...}} (the tool's input form).
    void load_table(const Json& table);

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& route) const;
    std::size_t count(const std::string& route) const;
    std::size_t connections() const;  // distinct connections that sent requests
    void clear_requests();

private:
    bool apply_fault(const std::string& route, const httplib::Request& req, httplib::Response& res);
    void record(const std::string& route, const httplib::Request& req);
    Json find_project(const std::string& id_or_slug) const;
    std::vector<Json> versions_of(const std::string& project_id) const;
    Json version_with_hash(const std::string& sha1) const;
    void routes();

    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Json> projects_;
    std::vector<Json> versions_;
    std::map<std::string, std::size_t> by_sha1_;  // a file's SHA-1 -> its version (the first one added)
    std::map<std::string, std::string> files_;
    Json search_answer_ = Json::object();
    std::map<std::string, Fault> faults_;
    std::vector<Request> seen_;
    std::condition_variable held_cv_;
    int held_ = 0;
    bool released_ = false;
};

}  // namespace dalvo::test
