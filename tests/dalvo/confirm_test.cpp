// The login confirmation on the maker's game server: the address from the web site, then up to 40
// "/confirm" attempts at the authentication service, with the waits recorded instead of slept.
#include <gtest/gtest.h>

#include "accounts/session.hpp"
#include "dalvo/launch_link.hpp"
#include "dalvo/state.hpp"
#include "maker_fakes.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
using std::chrono::milliseconds;

namespace {

const std::string kWhoami = "/api/launcher/whoami";
const std::string kConfirm = "/api/launcher/confirm";

// Built anew for each scenario: it swaps the sleeper for a recorder, gives the site a working
// address reply and leaves the authentication reply to the test. Tests then call run() for the
// states and recorded() for the waits.
struct ConfirmFixture {
    TestApp t;
    FakeOrigin site{"dalvo_site"};
    FakeOrigin auth{"dalvo_auth"};
    std::mutex m;
    std::vector<milliseconds> waits;
    ConfirmFixture() {
        // A full run of 40 attempts would otherwise sleep 25 * 300 ms + 15 * 2000 ms = 37.5 s.
        link::set_confirm_sleeper([this](milliseconds d) {
            std::lock_guard<std::mutex> g(m);
            waits.push_back(d);
        });
        site.reply(kWhoami, {{"ip", "198.51.100.4"}});
    }
    // The installed sleeper captures this, so it has to be taken out before the vector and the
    // mutex it uses are destroyed.
    ~ConfirmFixture() { link::set_confirm_sleeper(nullptr); }

    // Runs one confirmation and gives the states it sent.
    std::vector<std::string> run() {
        {
            // The confirmation is called directly here, so its entry in the set is made by hand.
            // Without it the check at the end of run() would pass even if nothing was ever erased.
            // The block releases the mutex before the call, since std::mutex is not recursive.
            auto& d = t.app().get<link::Dalvo>();
            std::lock_guard<std::mutex> g(d.confirming_mutex);
            d.confirming.insert("inst");
        }
        link::confirm_server_join(t.app(), "inst", "Steve", "the-key");
        std::vector<std::string> states;
        // The events are read right after the call with no wait, so every state must have been
        // sent by the time it returns.
        for (auto& e : t.events().named("dalvo-auth")) {
            EXPECT_EQ(e["id"], "inst");
            EXPECT_EQ(e["name"], "Steve");
            std::vector<std::string> keys;
            for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
            // The whole key list is compared, so an extra field, for instance one that carries the
            // link key, fails the test.
            EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "state"}));
            states.push_back(e["state"]);
        }
        auto& d = t.app().get<link::Dalvo>();
        std::lock_guard<std::mutex> g(d.confirming_mutex);
        EXPECT_FALSE(d.confirming.count("inst"));
        return states;
    }
    std::vector<milliseconds> recorded() {
        std::lock_guard<std::mutex> g(m);
        return waits;
    }
};

// One wait for each attempt, counted from 1: the first 25 are short, later ones long. For 26
// attempts that gives 25 entries of 300 ms and one of 2000 ms.
std::vector<milliseconds> expected_waits(int attempts) {
    std::vector<milliseconds> w;
    for (int i = 1; i <= attempts; ++i) w.push_back(milliseconds(i <= 25 ? 300 : 2000));
    return w;
}

}  // namespace

TEST(Confirm, VerifiedOnTheFirstAttempt) {
    ConfirmFixture f;
    f.auth.reply(kConfirm, {{"result", "VERIFIED"}});
    EXPECT_EQ(f.run(), (std::vector<std::string>{"waiting", "verified"}));
    // Even an immediate success has a wait of its own, so waits are not merely the gaps between
    // attempts.
    EXPECT_EQ(f.recorded(), expected_waits(1));
    auto seen = f.auth.seen(kConfirm);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "key=the-key&ip=198.51.100.4");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(f.site.seen(kWhoami).at(0).method, "GET");
}

TEST(Confirm, OutcomeTable) {
    struct Row {
        std::string name;
        // Gets the attempt number starting at 1; the attempts field below is checked against both
        // the requests and the waits.
        std::function<Answer(int attempt)> confirm;
        std::string state;
        int attempts;
    };
    // Only status 200 with the exact text VERIFIED succeeds. 401 and 404 end the run at once,
    // while other answers are retried until the 40th attempt gives a timeout. Success on the 26th
    // also covers the first long wait.
    std::vector<Row> rows = {
        {"lower-case verified never counts", [](int) { return json_answer({{"result", "verified"}}); }, "timeout", 40},
        {"202 then VERIFIED on the 26th",
         [](int n) { return n < 26 ? json_answer({{"result", "PENDING"}}, 202) : json_answer({{"result", "VERIFIED"}}); },
         "verified", 26},
        {"500 and 403 keep trying",
         [](int n) { return n == 1 ? Answer{500, "x", "text/plain"} : n == 2 ? json_answer({}, 403) : json_answer({{"result", "VERIFIED"}}); },
         "verified", 3},
        {"401 is unlinked", [](int n) { return n < 3 ? json_answer({}) : json_answer({{"error", "revoked"}}, 401); }, "unlinked", 3},
        {"404 is offline at once", [](int) { return Answer{404, "", "text/plain"}; }, "offline", 1},
        {"VERIFIED needs status 200", [](int) { return json_answer({{"result", "VERIFIED"}}, 201); }, "timeout", 40},
    };
    for (auto& row : rows) {
        ConfirmFixture f;
        std::atomic<int> n{0};
        // The increment comes before the call, so the first request sees 1.
        f.auth.on(kConfirm, [&](const httplib::Request&) { return row.confirm(++n); });
        EXPECT_EQ(f.run(), (std::vector<std::string>{"waiting", row.state})) << row.name;
        EXPECT_EQ(f.auth.seen(kConfirm).size(), static_cast<std::size_t>(row.attempts)) << row.name;
        EXPECT_EQ(f.recorded(), expected_waits(row.attempts)) << row.name;
    }
}

TEST(Confirm, TheAddressDecidesWhetherToTry) {
    struct Row {
        Answer whoami;
        std::string state;
    };
    // The body must be a JSON object whose "ip" is a string. A number, bare text or an array gives
    // no address.
    std::vector<Row> rows = {
        {{500, R"({"ip":"198.51.100.4"})"}, "verified"},  // the status is not examined
        {{200, R"({"ip":7})"}, "offline"},
        {{200, "198.51.100.4", "text/plain"}, "offline"},
        {{200, R"(["198.51.100.4"])"}, "offline"},
    };
    for (auto& row : rows) {
        ConfirmFixture f;
        f.site.on(kWhoami, [&](const httplib::Request&) { return row.whoami; });
        // Set for the offline rows too, so an attempt made without an address would show up as
        // "verified".
        f.auth.reply(kConfirm, {{"result", "VERIFIED"}});
        EXPECT_EQ(f.run(), (std::vector<std::string>{"waiting", row.state})) << row.whoami.body;
        if (row.state == "offline") {
            EXPECT_TRUE(f.auth.seen(kConfirm).empty());
            EXPECT_TRUE(f.recorded().empty());
        }
    }
    {
        ConfirmFixture f;
        // Done after the fixture is built, so that the closed address is the one in force.
        net::set_endpoint("dalvo_site", closed_origin());
        EXPECT_EQ(f.run(), (std::vector<std::string>{"waiting", "offline"}));
    }
    {
        ConfirmFixture f;
        net::set_endpoint("dalvo_auth", closed_origin());
        EXPECT_EQ(f.run(), (std::vector<std::string>{"waiting", "offline"}));
        // A refused connection ends the run after the first attempt, unlike a 500 answer, which is
        // retried.
        EXPECT_EQ(f.recorded(), expected_waits(1));
    }
}

TEST(Confirm, UnlinkedLeavesTheKeyAndTheName) {
    ConfirmFixture f;
    platform::open_credential("dalvo-key:steve")->set_password("the-key");
    write_text(f.t.data_dir() / "dalvo-links.json", R"(["Steve"])");
    f.auth.reply(kConfirm, {{"error", "revoked"}}, 401);
    EXPECT_EQ(f.run(), (std::vector<std::string>{"waiting", "unlinked"}));
    // A 401 here is only reported. Deleting the refused key and its name is left to the
    // dalvo_links listing.
    EXPECT_EQ(platform::open_credential("dalvo-key:steve")->get_password(), "the-key");
    EXPECT_EQ(read_text(f.t.data_dir() / "dalvo-links.json"), R"(["Steve"])");
}
