/*
 * Stands in for the maker's servers: one catch-all handler takes GET and POST, looks the path up
 * and answers, while the constructor points the named endpoint at the running server so that code
 * under test reaches it. Tests set or replace routes on their own thread while requests are served
 * on others, so both route maps sit behind one mutex. What arrived is read back afterwards from
 * the server's record, filtered by path.
 */
#pragma once
// The maker's two origins as loopback TLS servers ("dalvo_site" and "dalvo_auth"), each answering by
// path from routes the test sets; a path without a route answers 404.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/endpoints.hpp"
#include "support/fake_server.hpp"
#include "support/json.hpp"

namespace dalvo::test {

struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
};

inline Answer json_answer(const Json& j, int status = 200) { return {status, j.dump(), "application/json"}; }

class FakeOrigin {
public:
    using Route = std::function<Answer(const httplib::Request&)>;

    explicit FakeOrigin(const std::string& endpoint_name) : server(true) {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Route r;
            httplib::Server::Handler raw;
            {
                // Handlers are copied out under the lock and run after it is released, so a
                // handler may itself call on() without deadlock, and a slow one holds up no other
                // path.
                std::lock_guard<std::mutex> g(mutex_);
                auto rit = raw_.find(req.path);
                if (rit != raw_.end()) raw = rit->second;
                auto it = routes_.find(req.path);
                if (it != routes_.end()) r = it->second;
            }
            // A raw handler wins over a plain route on the same path.
            if (raw) return raw(req, res);
            Answer a = r ? r(req) : Answer{404, "not found", "text/plain"};
            res.status = a.status;
            res.set_content(a.body, a.type.c_str());
        };
        server.server().Post(".*", handle);
        server.server().Get(".*", handle);
        server.start();
        // Set last, when the handlers are registered and the server runs.
        net::set_endpoint(endpoint_name, server.url());
    }

    void on(const std::string& path, Route r) {
        std::lock_guard<std::mutex> g(mutex_);
        routes_[path] = std::move(r);
    }
    // A handler that writes the whole response itself (streamed or chunked bodies).
    void on_raw(const std::string& path, httplib::Server::Handler h) {
        std::lock_guard<std::mutex> g(mutex_);
        raw_[path] = std::move(h);
    }
    void reply(const std::string& path, const Json& body, int status = 200) {
        // Captures by value, as the route outlives the caller's body and status.
        on(path, [=](const httplib::Request&) { return json_answer(body, status); });
    }
    void reply_text(const std::string& path, const std::string& body, int status, const std::string& type = "text/html") {
        on(path, [=](const httplib::Request&) { return Answer{status, body, type}; });
    }
    std::vector<SeenRequest> seen(const std::string& path) const {
        std::vector<SeenRequest> out;
        for (auto& r : server.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    std::vector<std::string> bodies(const std::string& path) const {
        std::vector<std::string> out;
        for (auto& r : seen(path)) out.push_back(r.body);
        return out;
    }

    FakeServer server;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, httplib::Server::Handler> raw_;
};

// A port on 127.0.0.1 where nothing listens, for "no connection" rows.
inline std::string closed_origin() {
    FakeServer s(true);
    s.start();
    std::string url = s.url();
    // The url is read before the stop, so it names a port that was just given up.
    s.stop();
    return url;
}

}  // namespace dalvo::test
