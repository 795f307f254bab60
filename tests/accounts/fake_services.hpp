/*
 * Lets account tests script the services' answers and read back what was asked. A single handler,
 * registered for four HTTP verbs, looks the path up in a route table, runs the route found and
 * copies its reply into the response. Routes can change while the server is answering, so a mutex
 * guards the table. A separate hand-moved clock stands in for real time in code that waits.
 */
#pragma once
// Loopback stand-ins for the Microsoft identity platform, Xbox Live, the game services and Ely.by,
// all served by one FakeServer that every account endpoint points at.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/endpoints.hpp"
#include "support/fake_server.hpp"
#include "support/json.hpp"

namespace dalvo::test {

// Filled by position in json_reply, reply_text and the 404 below, so the order of the members
// matters.
struct FakeReply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    std::string location;  // a "Location" header when not empty
};

inline FakeReply json_reply(const Json& j, int status = 200) { return {status, j.dump(), "application/json"}; }

class FakeServices {
public:
    using Route = std::function<FakeReply(const httplib::Request&)>;

    // Call after the test's TempHome/TestApp exists (it clears the endpoint overrides).
    FakeServices() {
        // Captures this, so the object must stay where it was built; its mutex member already
        // rules out copying and moving.
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Route r;
            {
                // The route is copied under the lock and called after it is released. A route may
                // therefore call on() without a deadlock, and replacing it meanwhile does not
                // destroy the one running.
                std::lock_guard<std::mutex> g(mutex_);
                auto it = routes_.find(req.path);
                if (it != routes_.end()) r = it->second;
            }
            FakeReply out = r ? r(req) : FakeReply{404, "not found", "text/plain"};
            res.status = out.status;
            if (!out.location.empty()) res.set_header("Location", out.location);
            res.set_content(out.body, out.type.c_str());
        };
        // The lookup uses the path alone, so a route answers whichever of these verbs is used.
        server.server().Post(".*", handle);
        server.server().Get(".*", handle);
        server.server().Put(".*", handle);
        server.server().Delete(".*", handle);
        // Handlers are in place before the server starts, and the endpoints are then set from the
        // running server's address.
        server.start();
        for (auto name : {"microsoft_login", "xbox_user_auth", "xbox_xsts", "minecraft_services", "elyby_auth"})
            net::set_endpoint(name, server.url());
    }

    // A second call for the same path replaces the route, which is how tests change an answer
    // between two commands.
    void on(const std::string& path, Route r) {
        std::lock_guard<std::mutex> g(mutex_);
        routes_[path] = std::move(r);
    }
    void reply(const std::string& path, const Json& body, int status = 200) {
        // The capture by value copies the body, so the caller's temporary may be gone when a
        // request arrives.
        on(path, [=](const httplib::Request&) { return json_reply(body, status); });
    }
    void reply_text(const std::string& path, const std::string& body, int status, const std::string& type = "text/html") {
        on(path, [=](const httplib::Request&) { return FakeReply{status, body, type}; });
    }

    // Matches the exact path and returns copies, so later requests do not alter the result.
    std::vector<SeenRequest> seen(const std::string& path) const {
        std::vector<SeenRequest> out;
        for (auto& r : server.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    std::size_t total() const { return server.requests().size(); }

    // The four Xbox / game-services steps answering for a player who owns the game.
    void xbox_ok(const std::string& name = "Steve", const std::string& id = "0123456789abcdef0123456789abcdef",
                 const std::string& mc_token = "mc-token") {
        // The name and id only affect the last step, so a second call with the same id and a new
        // name plays a renamed player.
        reply("/user/authenticate", {{"IssueInstant", "2020-12-07T19:52:08.4463796Z"}, {"Token", "user-token"},
                                     {"DisplayClaims", {{"xui", {{{"uhs", "hash"}}}}}}});
        reply("/xsts/authorize", {{"Token", "xsts-token"}, {"DisplayClaims", {{"xui", {{{"uhs", "hash"}}}}}}});
        reply("/authentication/login_with_xbox", {{"username", "uuid"}, {"access_token", mc_token}, {"token_type", "Bearer"},
                                                  {"expires_in", 86400}});
        reply("/minecraft/profile", {{"id", id}, {"name", name}, {"skins", Json::array()}, {"capes", Json::array()}});
    }

    FakeServer server;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
};

// A steady clock that only moves when the code under test sleeps (or a test moves it).
class FakeClock {
public:
    std::chrono::steady_clock::time_point now() const {
        std::lock_guard<std::mutex> g(mutex_);
        return base_ + offset_;
    }
    void advance(std::chrono::seconds s) {
        std::lock_guard<std::mutex> g(mutex_);
        offset_ += s;
    }
    std::chrono::seconds elapsed() const {
        std::lock_guard<std::mutex> g(mutex_);
        return std::chrono::duration_cast<std::chrono::seconds>(offset_);
    }

private:
    mutable std::mutex mutex_;
    // Real time is read once, at construction; after that only offset_ changes.
    std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration offset_{};
};

}  // namespace dalvo::test
