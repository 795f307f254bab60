// Requests that carry a password, a link key, the game's access token or a service token follow no
// redirect: each command below meets a 307 or 308 to a second loopback host at the request that carries
// its secret, the second host receives nothing, and the command ends as it does for any other status.
#include <gtest/gtest.h>

#include "admin/state.hpp"
#include "dalvo/launch_link.hpp"
#include "identity_fakes.hpp"
#include "support/text.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Answers one request of a command with a redirect and checks that the host it points to is never
// asked. Each Row names the origin and path of the request that carries the secret, and a function
// that puts the secret in place, runs the command and checks how it ends. The test builds a new
// fixture for each row and status, calls redirect(), runs the row, then looks at the requests of
// both servers. The challenges are answered properly here, so that the sign-ins get as far as
// Mojang's join.
struct RedirectFixture : IdentityFixture {
    FakeServer probe{true};  // where the redirects point

    RedirectFixture() {
        // The probe answers GET and POST on any path with valid JSON, so a redirect that was
        // followed would be recorded and not fail on the way.
        auto catch_all = [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
        probe.server().Get(".*", catch_all);
        probe.server().Post(".*", catch_all);
        probe.start();
        // The login confirmation waits between its attempts; a sleeper that does nothing lets it
        // reach its timeout at once.
        link::set_confirm_sleeper([](std::chrono::milliseconds) {});
        site.reply("/api/social/challenge", {{"serverId", "srv-social"}});
        site.reply("/api/launcher/admin/challenge", {{"serverId", "srv-site"}});
        auth.reply("/api/admin/challenge", {{"serverId", "srv-auth"}});
        site.reply("/api/launcher/whoami", {{"ip", "198.51.100.4"}});
    }
    // The sleeper is set through a free function and not on this fixture's app, so it would
    // otherwise stay in place for later tests.
    ~RedirectFixture() { link::set_confirm_sleeper(nullptr); }

    // `origin` answers `path` with `status` and a Location on the probe host.
    void redirect(FakeOrigin& origin, const std::string& path, int status) {
        std::string to = probe.url() + "/caught" + path;
        // status and the address are captured by value, because the handler runs after this
        // function has returned.
        origin.on_raw(path, [status, to](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", to);
            res.set_content("moved", "text/plain");
        });
    }
    // Sets up a linked name without the link command. The key is stored under the lower-case name,
    // the list keeps the spelling: "Steve" gives the credential "dalvo-key:steve" and the file
    // ["Steve"].
    void linked(const std::string& name, const std::string& key) {
        platform::open_credential("dalvo-key:" + to_lower_ascii(name))->set_password(key);
        write_text(t.data_dir() / "dalvo-links.json", Json::array({name}).dump());
    }
    // Writes the token straight into the session, so the redirected request needs no sign-in
    // before it.
    void stats_token(const std::string& token) {
        auto& s = t.app().get<admin::StatsSession>();
        std::lock_guard<std::mutex> g(s.mutex);
        s.token = token;
    }
    void admin_token(const std::string& token) {
        auto& s = t.app().get<admin::AdminSession>();
        std::lock_guard<std::mutex> g(s.mutex);
        s.token = token;
    }
    // Events named "social" can be of several kinds; this keeps the data of the "status" ones, in
    // order.
    std::vector<std::string> social_statuses() {
        std::vector<std::string> out;
        for (auto& e : t.events().named("social"))
            if (e["event"] == "status") out.push_back(e["data"]);
        return out;
    }
};

const char* kAuthSilent = "DALVO Auth не відповів";
const char* kPanelSilent = "Сервер DALVO Auth не відповів";
const char* kFriendsSilent = "Сервер друзів не відповів";
const char* kMojangRefusedPanel = "Mojang не підтвердив вхід — спробуй перезайти в акаунт Microsoft";
// Nearly the panel's text above, but worded differently; the two must be kept apart.
const char* kMojangRefusedFriends = "Mojang не підтвердив вхід — перезайди в акаунт Microsoft";

// The rows are built before any fixture exists, so they name the server by a value that is
// resolved for each run.
enum class Origin { Site, Auth, Mojang };

struct Row {
    std::string name;
    Origin origin;
    std::string path;  // the request that carries the secret
    std::function<void(RedirectFixture&)> run;  // calls the command and checks its usual outcome
};

}  // namespace

TEST(SecretRedirects, NoSecretFollowsARedirect) {
    // Not every command fails on the redirect: dalvo_links still lists the name and dalvo_unlink
    // still returns null. The three sign-ins are redirected at the same Mojang path, where the
    // game token is sent.
    std::vector<Row> rows = {
        {"dalvo_link password", Origin::Auth, "/api/launcher/link",
         [](RedirectFixture& f) {
             EXPECT_EQ(f.t.err("dalvo_link", {{"name", "Steve"}, {"password", "pass word"}}), kAuthSilent);
         }},
        {"dalvo_links key", Origin::Auth, "/api/launcher/status",
         [](RedirectFixture& f) {
             f.linked("Steve", "link-key");
             EXPECT_EQ(f.t.ok("dalvo_links"), Json::array({{{"name", "Steve"}}}));
         }},
        {"dalvo_unlink key", Origin::Auth, "/api/launcher/unlink",
         [](RedirectFixture& f) {
             f.linked("Steve", "link-key");
             EXPECT_EQ(f.t.ok("dalvo_unlink", {{"name", "Steve"}}), Json(nullptr));
         }},
        {"login confirmation key", Origin::Auth, "/api/launcher/confirm",
         [](RedirectFixture& f) {
             link::confirm_server_join(f.t.app(), "inst", "Steve", "link-key");
             std::vector<std::string> states;
             for (auto& e : f.t.events().named("dalvo-auth")) states.push_back(e["state"]);
             // A redirect is no confirmation: the state goes from "waiting" to "timeout".
             EXPECT_EQ(states, (std::vector<std::string>{"waiting", "timeout"}));
         }},
        {"stats_login game token", Origin::Mojang, kJoin,
         [](RedirectFixture& f) { EXPECT_EQ(f.t.err("stats_login"), kMojangRefusedPanel); }},
        {"admin_login game token", Origin::Mojang, kJoin,
         [](RedirectFixture& f) { EXPECT_EQ(f.t.err("admin_login"), kMojangRefusedPanel); }},
        {"social_login game token", Origin::Mojang, kJoin,
         [](RedirectFixture& f) { EXPECT_EQ(f.t.err("social_login"), kMojangRefusedFriends); }},
        {"stats_get token", Origin::Site, "/api/launcher/admin/stats",
         [](RedirectFixture& f) {
             f.stats_token("stats-secret");
             EXPECT_EQ(f.t.err("stats_get"), kPanelSilent);
         }},
        {"admin_accounts token", Origin::Auth, "/api/admin/accounts",
         [](RedirectFixture& f) {
             f.admin_token("admin-secret");
             EXPECT_EQ(f.t.err("admin_accounts", {{"query", "a"}}), kPanelSilent);
         }},
        {"admin_action token", Origin::Auth, "/api/admin/action",
         [](RedirectFixture& f) {
             f.admin_token("admin-secret");
             EXPECT_EQ(f.t.err("admin_action", {{"action", "ban"}, {"name", "Alex"}}), kPanelSilent);
         }},
        {"social_call token", Origin::Site, "/api/social/friends",
         [](RedirectFixture& f) {
             // The social token is read from the credential store, not from the app's state as the
             // panels' tokens are.
             platform::open_credential("social-session")->set_password("social-secret");
             EXPECT_EQ(f.t.err("social_call", {{"method", "POST"}, {"path", "/friends"}}), kFriendsSilent);
         }},
        {"social_upload token", Origin::Site, "/api/social/upload",
         [](RedirectFixture& f) {
             platform::open_credential("social-session")->set_password("social-secret");
             write_text(f.t.home() / "pic.png", "picture");
             {
                 // The inner braces release the shell's mutex before social_upload runs and asks
                 // for the file.
                 std::lock_guard<std::mutex> g(f.t.shell().mutex);
                 f.t.shell().dialog_answers = {f.t.home() / "pic.png"};
             }
             EXPECT_EQ(f.t.err("social_upload"), kFriendsSilent);
         }},
        {"event stream token", Origin::Site, "/api/social/stream",
         [](RedirectFixture& f) {
             platform::open_credential("social-session")->set_password("social-secret");
             f.t.ok("social_connect");
             // The stream's failure is reported through an event, so the test waits for "offline"
             // before it logs out.
             EXPECT_FALSE(f.t.events().wait_for("social", [](const Json& e) { return e["data"] == "offline"; }).is_null());
             f.t.ok("social_logout");
             f.t.app().wait_idle();
             auto statuses = f.social_statuses();
             // More statuses may follow, so only the first two are fixed.
             ASSERT_GE(statuses.size(), 2u);
             EXPECT_EQ(statuses[0], "connecting");
             EXPECT_EQ(statuses[1], "offline");
         }},
    };
    // Both codes tell a client to repeat the same method and body at the new address, so following
    // one would hand over a secret in the body as well.
    for (int status : {307, 308}) {
        for (auto& row : rows) {
            SCOPED_TRACE(row.name + " " + std::to_string(status));
            RedirectFixture f;
            FakeOrigin& origin = row.origin == Origin::Site ? f.site : row.origin == Origin::Auth ? f.auth : f.mojang;
            f.redirect(origin, row.path, status);
            row.run(f);
            EXPECT_GT(origin.server.count(row.path), 0u);  // the secret's request was made
            // An empty probe means something only with the check above: a command that stopped
            // early would leave it empty too.
            EXPECT_TRUE(f.probe.requests().empty());
        }
    }
}
