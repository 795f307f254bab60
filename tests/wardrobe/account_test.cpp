/*
 * Drives the skin_apply, profile_wardrobe and cape_set commands through a test app whose account
 * services, picture host and Ely.by skin system are loopback fakes. A test builds the fixture,
 * signs in through one of its account helpers, runs commands with ok or err, and then inspects
 * what the fakes received and what the app stored. The fixture's handlers read shared values such
 * as the picture map and the upload status, so a test steers later answers by changing them
 * between commands. The Microsoft session is cached from one command to the next, so the order of
 * calls inside a test decides how many token refreshes it sees.
 */
#include <gtest/gtest.h>

#include "accounts/accounts.hpp"
#include "accounts/fake_services.hpp"
#include "accounts/session.hpp"
#include "game/dir/dir.hpp"
#include "pictures.hpp"
#include "support/harness.hpp"
#include "wardrobe/wardrobe.hpp"

using namespace dalvo;
using namespace dalvo::test;
namespace acc = dalvo::accounts;
namespace wr = dalvo::wardrobe;

namespace {

// Requests to this path are what refreshes() counts: one of them means a session was made from the
// stored refresh token instead of taken from the cache.
const std::string kTokenPath = "/consumers/oauth2/v2.0/token";
// Thirty-two digits without dashes. The bare form names the credential, "ms:" plus it is the
// account id, and format_uuid turns it into the account's uuid.
const std::string kMsId = "0123456789abcdef0123456789abcdef";
// Unlike the Microsoft id, this one is stored in the credential store with its "ely:" prefix.
const std::string kElyId = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";

// One skin upload as the fake game service received it. The values are copied out of the request,
// so a test can read them after the handler has returned. The parts are keyed by form field name.
struct Upload {
    std::string authorization;
    std::map<std::string, httplib::MultipartFormData> parts;
};

// The account services (Microsoft, Xbox, game services, Ely.by sign-in) on one loopback server, the
// pictures on a TLS server, the Ely.by skin system on a third.
struct Wardrobe {
    TestApp t;
    FakeServices fake;
    FakeServer pictures{true};
    FakeServer ely_skins;
    std::map<std::string, std::string> files;  // picture path -> bytes
    // Guards files and uploads, which the server handlers use on their own threads while the test
    // body fills or reads them.
    std::mutex mutex;
    std::vector<Upload> uploads;
    // The status given to skin uploads. Tests change it between commands to play out refusals on a
    // session that already exists.
    int upload_status = 200;

    // Routes on the picture server are registered before it starts. The Ely.by skin server starts
    // without any route, and the test that needs textures adds its own; its address goes to
    // set_endpoint once it is running.
    Wardrobe() {
        // One catch-all route looks the path up at request time, so picture() can add files long
        // after the server started.
        pictures.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> g(mutex);
            auto it = files.find(req.path);
            if (it == files.end()) {
                // A path nobody registered answers 404, which is how the tests stand in for a
                // picture that cannot be downloaded.
                res.status = 404;
                return;
            }
            res.set_content(it->second, "image/png");
        });
        pictures.start();
        ely_skins.start();
        net::set_endpoint("elyby_skins", ely_skins.url());
        // "Steve" differs on purpose from the "Stored" name that microsoft() puts in the account
        // list, so a test can tell a name taken from the live profile from the stored one.
        fake.xbox_ok("Steve", kMsId, "mc-a");
        fake.reply(kTokenPath, {{"token_type", "Bearer"}, {"access_token", "ms-access"}, {"refresh_token", "refresh-2"}});
        fake.reply("/auth/refresh", {{"accessToken", "ely-new"}, {"clientToken", "client"}, {"selectedProfile", {{"name", "Ely-Name"}}}});
        // The upload is recorded before the status is chosen, so refused uploads land in the list
        // as well as accepted ones.
        fake.on("/minecraft/profile/skins", [this](const httplib::Request& req) {
            std::lock_guard<std::mutex> g(mutex);
            Upload u;
            u.authorization = req.get_header_value("Authorization");
            for (auto& [k, v] : req.files) u.parts[k] = v;
            uploads.push_back(u);
            return FakeReply{upload_status, "{}", "application/json"};
        });
    }

    App& app() { return t.app(); }
    fs::path game() { return ensure_game_dir(t.app()); }
    // The address says http although the picture server speaks TLS, so a download works only if
    // the app changes the scheme before it connects.
    std::string picture_url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(pictures.port()) + path; }
    void picture(const std::string& path, const std::string& bytes) {
        std::lock_guard<std::mutex> g(mutex);
        files[path] = bytes;
    }

    // Writes the account and its refresh token straight into the stores. No request is made here,
    // so refreshes() is still 0 until a command needs a session. The new account becomes the
    // active one.
    void microsoft() {
        acc::add_account(app(), {"ms:" + kMsId, acc::AccountKind::Microsoft, "Stored", acc::format_uuid(kMsId)});
        platform::open_credential(kMsId)->set_password("refresh-1");
    }
    // The Ely.by credential is a small JSON text with an access and a client token, not a bare
    // token as for Microsoft. This account becomes active too, even when others were added before
    // it.
    void elyby(const std::string& name = "Ely-Name") {
        acc::add_account(app(), {"ely:" + kElyId, acc::AccountKind::Elyby, name, acc::format_uuid(kElyId)});
        platform::open_credential("ely:" + kElyId)->set_password(R"({"access":"ely-old","client":"client"})");
    }
    // Goes through the real command, which also makes the nickname the active account; adding
    // "Bob" after "Alex" moves later skins to Bob.
    void offline(const std::string& name) { t.ok("account_add_offline", {{"name", name}}); }
    std::size_t refreshes() { return fake.seen(kTokenPath).size(); }
    // Writes into the skins folder of the game folder, a place skin_apply accepts, so tests that
    // use it get past the path check.
    fs::path skin_file(const std::string& name, const std::string& png = make_png(64, 64)) {
        fs::path p = game() / "skins" / name;
        write_text(p, png);
        return p;
    }
};

}  // namespace

// Pins the order of the checks: account, then place of the file, then the picture itself. The
// outside file is a valid 64×64 picture, so nothing but its location can be the reason for a
// refusal.
TEST(SkinApply, SessionComesFirstAndPathsStayInTheGameFolder) {
    Wardrobe w;
    fs::path outside = w.t.home() / "outside.png";
    write_text(outside, make_png(64, 64));
    // Without an account the session's text is the answer, whatever the path.
    EXPECT_EQ(w.t.err("skin_apply", {{"path", outside.string()}, {"model", "slim"}, {"id", "x"}}), "Спершу додай акаунт");

    w.offline("Alex");
    fs::create_directories(w.game() / "skins");
    // The link lies inside the skins folder but leads out of it. It is refused because the check
    // looks at the resolved path, not at the text of the path.
    fs::create_symlink(outside, w.game() / "skins" / "link.png");
    // An absolute path outside, a climb with "..", a link leading out, a relative path and an
    // empty one. They share one error text, so the answer does not tell which rule stopped the
    // path.
    std::string hostile[] = {
        outside.string(),
        (w.game() / ".." / ".." / ".." / ".." / "outside.png").string(),
        (w.game() / "skins" / "link.png").string(),
        "outside.png",
        "",
    };
    for (auto& p : hostile)
        EXPECT_EQ(w.t.err("skin_apply", {{"path", p}, {"model", "slim"}, {"id", "x"}}), "Невідомий файл скіна") << p;
    // This file is in the right place, so the check gets as far as the size and names the measured
    // one.
    EXPECT_EQ(w.t.err("skin_apply", {{"path", w.skin_file("small.png", make_png(32, 32)).string()}, {"model", "slim"}, {"id", "x"}}),
              "Скін має бути 64×64, а цей 32×32");
    // A missing file inside the folder passes the place check and fails at reading, so the
    // system's own error text comes through.
    EXPECT_EQ(w.t.err("skin_apply", {{"path", (w.game() / "skins" / "none.png").string()}, {"model", "slim"}, {"id", "x"}}),
              "No such file or directory (os error 2)");
    // None of the refusals above may leave a worn skin recorded for Alex.
    EXPECT_TRUE(wr::load_library(w.app()).active.empty());
}

// For an offline account the skin is a local record keyed by nickname. Nothing is uploaded, and
// the answer is "offline".
TEST(SkinApply, OfflineAccountRecordsTheWornSkin) {
    Wardrobe w;
    w.offline("Alex");
    fs::path a = w.skin_file("a.png");
    write_text(w.game() / "art" / "skins" / "wide-steve.png", make_png(64, 64));
    EXPECT_EQ(w.t.ok("skin_apply", {{"path", a.string()}, {"model", "slim"}, {"id", "first"}}), "offline");
    // The picture may lie elsewhere in the game folder, here among the default skins, and the id
    // is recorded without being looked up in the library.
    EXPECT_EQ(w.t.ok("skin_apply", {{"path", (w.game() / "art" / "skins" / "wide-steve.png").string()}, {"model", "x"},
                                    {"id", "no-such-skin"}}), "offline");
    w.offline("Bob");
    EXPECT_EQ(w.t.ok("skin_apply", {{"path", a.string()}, {"model", "slim"}, {"id", "bobs"}}), "offline");
    // Alex's first record was replaced by the second, while Bob has an entry of his own: one worn
    // skin for each nickname.
    EXPECT_EQ(w.t.ok("skins_list")["active"], Json({{"Alex", "no-such-skin"}, {"Bob", "bobs"}}));
    EXPECT_TRUE(w.fake.seen("/minecraft/profile/skins").empty());
}

// Follows one session through two accepted uploads, four refusals, a forced refresh and a lost
// connection. The refresh counts between the steps show when the cached session was reused.
TEST(SkinApply, MicrosoftUploadAndItsAnswers) {
    Wardrobe w;
    w.microsoft();
    fs::path a = w.skin_file("a.png", make_png(64, 32, 5));
    // The model is matched exactly: "SLIM" goes out as the "classic" variant and only the
    // lower-case "slim" gives "slim", as the two recorded uploads show.
    Json args = {{"path", a.string()}, {"model", "SLIM"}, {"id", "x"}};

    EXPECT_EQ(w.t.ok("skin_apply", args), "licensed");
    args["model"] = "slim";
    EXPECT_EQ(w.t.ok("skin_apply", args), "licensed");
    {
        // The lock is confined to this block. The upload handler takes the same mutex, so holding
        // it across the next skin_apply would leave the handler waiting.
        std::lock_guard<std::mutex> g(w.mutex);
        ASSERT_EQ(w.uploads.size(), 2u);
        auto& u = w.uploads[0];
        EXPECT_EQ(u.authorization, "Bearer mc-a");
        // Counted before the parts are indexed, because operator[] on a map would quietly insert a
        // missing part.
        ASSERT_EQ(u.parts.size(), 2u);
        EXPECT_EQ(u.parts["variant"].content, "classic");
        // An empty file name marks the variant as a plain form field, in contrast to the picture,
        // which is sent as a file.
        EXPECT_EQ(u.parts["variant"].filename, "");
        // The 64×32 picture is sent byte for byte and is not converted to the newer 64×64 layout.
        EXPECT_EQ(u.parts["file"].content, make_png(64, 32, 5));
        EXPECT_EQ(u.parts["file"].filename, "skin.png");
        EXPECT_EQ(u.parts["file"].content_type, "image/png");
        EXPECT_EQ(w.uploads[1].parts["variant"].content, "slim");
    }
    EXPECT_EQ(w.refreshes(), 1u) << "the session is cached between uploads";
    EXPECT_TRUE(wr::load_library(w.app()).active.empty()) << "licensed uploads record nothing locally";

    // The order matters: 401 has to stay last. It empties the session cache, so any case after it
    // would refresh and break the count of 1 checked below the loop.
    struct Case {
        int status;
        std::string error;
    } cases[] = {
        {429, "Забагато змін скіна поспіль — спробуй за хвилину"},
        {403, "Mojang не прийняв скін (код 403)"},
        {500, "Mojang не прийняв скін (код 500)"},
        {401, "Сесія Microsoft закінчилась — спробуй ще раз"},
    };
    for (auto& c : cases) {
        w.upload_status = c.status;
        EXPECT_EQ(w.t.err("skin_apply", args), c.error) << c.status;
    }
    // Still one refresh after all four refusals, so the 401 is reported to the user and not
    // retried within the same command.
    EXPECT_EQ(w.refreshes(), 1u);
    // The 401 emptied the session cache: the next session is made by a refresh.
    w.upload_status = 200;
    EXPECT_EQ(w.t.ok("skin_apply", args), "licensed");
    EXPECT_EQ(w.refreshes(), 2u);

    // With the server gone there is no status to report, so the text speaks of the connection
    // instead of a code.
    w.fake.server.stop();
    EXPECT_EQ(w.t.err("skin_apply", args), "Немає зв'язку з Minecraft");
}

// An Ely.by account is turned away even with a valid picture from the right folder; there is
// neither an upload nor a local record.
TEST(SkinApply, ElybySkinsChangeOnTheWebsite) {
    Wardrobe w;
    w.elyby();
    fs::path a = w.skin_file("a.png");
    EXPECT_EQ(w.t.err("skin_apply", {{"path", a.string()}, {"model", "slim"}, {"id", "x"}}), "Скін Ely.by змінюється на сайті ely.by");
    EXPECT_TRUE(w.fake.seen("/minecraft/profile/skins").empty());
    EXPECT_TRUE(wr::load_library(w.app()).active.empty());
}

TEST(ProfileWardrobe, NoAccountAndOffline) {
    Wardrobe w;
    EXPECT_EQ(w.t.ok("profile_wardrobe"), Json({{"kind", "none"}}));
    w.offline("Alex");
    EXPECT_EQ(w.t.ok("profile_wardrobe"), Json({{"kind", "offline"}, {"name", "Alex"}}));
    // An active id that names no account is "none" too.
    auto store = acc::load_accounts(w.app());
    // Written straight into the store to get an active id that matches no account in the list.
    store.active = "offline:ghost";
    acc::save_accounts(w.app(), store);
    EXPECT_EQ(w.t.ok("profile_wardrobe"), Json({{"kind", "none"}}));
    // Both kinds of answer come from local data: the account services saw no request at all.
    EXPECT_EQ(w.fake.total(), 0u);
}

// Each of the five capes stands for one case: a normal download, a missing picture, no alias, an
// id that would climb out of the folder, and a download that is no picture.
TEST(ProfileWardrobe, MicrosoftSkinAndCapes) {
    Wardrobe w;
    w.microsoft();
    w.picture("/skin.png", make_png(64, 64, 1));
    w.picture("/cape-a.png", make_png(64, 32, 2));
    w.picture("/cape-c.png", make_png(64, 32, 3));
    w.picture("/cape-evil.png", make_png(64, 32, 4));
    // The fake server labels this text image/png like everything else it serves, so the app can
    // reject it only by looking at the bytes.
    w.picture("/text.png", "<html>not a picture</html>");
    // Making the session asks for this same path, so the answer has to keep a valid id and name
    // besides the skins and capes. The first skin is INACTIVE and its picture does not exist,
    // which shows that the choice goes by state and not by position.
    w.fake.reply("/minecraft/profile", {
        {"id", kMsId}, {"name", "Steve"},
        {"skins", {{{"id", "s0"}, {"state", "INACTIVE"}, {"url", w.picture_url("/none.png")}},
                   {{"id", "s1"}, {"state", "ACTIVE"}, {"url", w.picture_url("/skin.png")}, {"variant", "SLIM"}}}},
        {"capes", {{{"id", "a"}, {"state", "INACTIVE"}, {"url", w.picture_url("/cape-a.png")}, {"alias", "Migrator"}},
                   {{"id", "b"}, {"state", "ACTIVE"}, {"url", w.picture_url("/gone.png")}, {"alias", "Vanilla"}},
                   {{"id", "c"}, {"state", "INACTIVE"}, {"url", w.picture_url("/cape-c.png")}},
                   {{"id", "../../../evil"}, {"state", "INACTIVE"}, {"url", w.picture_url("/cape-evil.png")}, {"alias", "E"}},
                   {{"id", "d"}, {"state", "INACTIVE"}, {"url", w.picture_url("/text.png")}, {"alias", "T"}}}},
    });
    auto got = w.t.ok("profile_wardrobe");
    fs::path cache = w.game() / "art" / "profile";
    EXPECT_EQ(got["kind"], "microsoft");
    EXPECT_EQ(got["name"], "Steve");
    EXPECT_EQ(got["writes"], true);
    // The profile's "SLIM" is turned into "slim" here, unlike the model argument of skin_apply,
    // where the upper-case form counts as classic.
    EXPECT_EQ(got["skin"], Json({{"path", (cache / "current-skin.png").string()}, {"model", "slim"}}));
    EXPECT_EQ(read_text(cache / "current-skin.png"), make_png(64, 64, 1));
    auto& capes = got["capes"];
    ASSERT_EQ(capes.size(), 5u);
    EXPECT_EQ(capes[0], Json({{"id", "a"}, {"name", "Migrator"}, {"active", false}, {"path", (cache / "cape-a.png").string()}}));
    // A failed download costs the cape its picture but not its place: it stays in the list, still
    // marked active, with a null path.
    EXPECT_EQ(capes[1], Json({{"id", "b"}, {"name", "Vanilla"}, {"active", true}, {"path", nullptr}}));
    EXPECT_EQ(capes[2]["name"], nullptr);
    EXPECT_EQ(read_text(cache / "cape-c.png"), make_png(64, 32, 3));
    // An id that is no file name stays inside the cache folder under a cleaned name.
    EXPECT_EQ(capes[3]["id"], "../../../evil");
    fs::path evil = capes[3]["path"].get<std::string>();
    EXPECT_EQ(evil.parent_path(), cache);
    // rfind with position 0 is a starts-with test. The rest of the cleaned name is left open,
    // while the id in the answer stays exactly as the service sent it.
    EXPECT_EQ(evil.filename().string().rfind("cape-evil-", 0), 0u) << evil;
    EXPECT_EQ(read_text(evil), make_png(64, 32, 4));
    EXPECT_EQ(capes[4]["path"], nullptr) << "an answer that is not a PNG is not kept";
    for (auto& c : capes) EXPECT_EQ(c["active"], c["id"] == "b");
    // The http:// addresses were fetched over TLS, with the launch session's token on the profile call.
    EXPECT_EQ(w.pictures.count("/skin.png"), 1u);
    auto profile_calls = w.fake.seen("/minecraft/profile");
    // Takes the last call, because making the session asked for the same path earlier.
    EXPECT_EQ(profile_calls.back().header("Authorization"), "Bearer mc-a");
}

// A profile without skins or capes is a valid answer; a body that is not JSON and a 401 are
// errors. The 401 comes last because it throws the session away.
TEST(ProfileWardrobe, MicrosoftFailures) {
    Wardrobe w;
    w.microsoft();
    w.fake.reply("/minecraft/profile", {{"id", kMsId}, {"name", "Steve"}});
    auto got = w.t.ok("profile_wardrobe");
    EXPECT_EQ(got, Json({{"kind", "microsoft"}, {"name", "Steve"}, {"skin", nullptr}, {"capes", Json::array()}, {"writes", true}}));
    EXPECT_EQ(w.refreshes(), 1u);

    // The status is 200, so it is the body that fails. The test pins only the start of the message
    // and leaves the parser's detail open.
    w.fake.reply_text("/minecraft/profile", "<html>", 200);
    EXPECT_EQ(w.t.err("profile_wardrobe").rfind("error decoding response body", 0), 0u);

    w.fake.reply("/minecraft/profile", {{"error", "unauthorized"}}, 401);
    EXPECT_EQ(w.t.err("profile_wardrobe"), "Сесія Microsoft закінчилась — відкрий гардероб ще раз");
    // The cache was emptied: the next call refreshes (and its chain fails on the same 401 profile).
    w.t.call("profile_wardrobe");
    EXPECT_EQ(w.refreshes(), 2u);
}

// The profile request carries the game token: a 307 or 308 to another host is not followed, that host
// sees nothing, and the call ends as for any other answer that is not a profile.
TEST(ProfileWardrobe, TheTokenFollowsNoRedirect) {
    Wardrobe w;
    w.microsoft();
    FakeServer probe;
    // The probe would answer with a perfectly valid profile, so a followed redirect could not hide
    // behind a decoding error.
    probe.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"id":"0123456789abcdef0123456789abcdef","name":"Probe"})", "application/json");
    });
    probe.start();
    // The redirecting handler below replaces the answer that making a session relies on as well,
    // so the session has to exist before the loop.
    EXPECT_EQ(w.t.ok("profile_wardrobe")["name"], "Steve");  // the session is made (and kept) first
    for (int status : {307, 308}) {
        SCOPED_TRACE(status);
        // The handler refers to the loop's status by reference, so it must not run after its
        // iteration has ended; the next iteration registers a new one.
        w.fake.on("/minecraft/profile", [&](const httplib::Request&) {
            return FakeReply{status, "moved", "text/plain", probe.url() + "/minecraft/profile"};
        });
        // Earlier calls to this path are already recorded, so the test compares with the count
        // before. Exactly one more means no retry either.
        std::size_t before = w.fake.seen("/minecraft/profile").size();
        EXPECT_EQ(w.t.err("profile_wardrobe").rfind("error decoding response body", 0), 0u);
        auto calls = w.fake.seen("/minecraft/profile");
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().header("Authorization"), "Bearer mc-a");
        EXPECT_TRUE(probe.requests().empty());
    }
    // A redirect answer leaves the cached session alone, unlike a 401.
    EXPECT_EQ(w.refreshes(), 1u);
}

TEST(ProfileWardrobe, ElybyTextures) {
    Wardrobe w;
    w.elyby("Ely-Name");
    w.picture("/ely/skin.png", make_png(64, 64, 6));
    w.picture("/ely/cape.png", make_png(64, 32, 7));
    // The route below captures status and textures by reference, so assigning to them changes what
    // the next command receives.
    int status = 200;
    Json textures = {{"SKIN", {{"url", w.picture_url("/ely/skin.png")}, {"metadata", {{"model", "slim"}}}}},
                     {"CAPE", {{"url", w.picture_url("/ely/cape.png")}}}};
    // The pattern takes any name; the exact address the app asked for is checked afterwards
    // through the request count.
    w.ely_skins.server().Get(R"(/textures/(.*))", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        if (status == 200) res.set_content(textures.dump(), "application/json");
    });
    fs::path cache = w.game() / "art" / "profile";
    auto got = w.t.ok("profile_wardrobe");
    // Ely.by has at most one cape here, given a fixed id and name and shown as active. The false
    // "writes" agrees with skin_apply and cape_set refusing this kind of account.
    EXPECT_EQ(got, Json({{"kind", "elyby"}, {"name", "Ely-Name"},
                         {"skin", {{"path", (cache / "ely-skin.png").string()}, {"model", "slim"}}},
                         {"capes", {{{"id", "ely"}, {"name", "Плащ Ely.by"}, {"active", true}, {"path", (cache / "ely-cape.png").string()}}}},
                         {"writes", false}}));
    EXPECT_EQ(w.ely_skins.count("/textures/ElyName"), 1u) << "the dash is left out of the address only";
    EXPECT_EQ(read_text(cache / "ely-cape.png"), make_png(64, 32, 7));

    // A cape that cannot be downloaded leaves no cape; a skin without metadata is classic.
    textures = {{"SKIN", {{"url", w.picture_url("/ely/skin.png")}}}, {"CAPE", {{"url", w.picture_url("/ely/missing.png")}}}};
    got = w.t.ok("profile_wardrobe");
    EXPECT_EQ(got["skin"]["model"], "classic");
    // The cape picture saved by the first call does not stand in for the failed download, and the
    // cape is dropped altogether, whereas a Microsoft cape would stay with a null path.
    EXPECT_EQ(got["capes"], Json::array());

    // Both statuses mean a player without textures, which is an ordinary answer with no skin and
    // no capes, not an error.
    for (int s : {204, 404}) {
        status = s;
        EXPECT_EQ(w.t.ok("profile_wardrobe"),
                  Json({{"kind", "elyby"}, {"name", "Ely-Name"}, {"skin", nullptr}, {"capes", Json::array()}, {"writes", false}}))
            << s;
    }
    // A server that cannot be reached is an error, so it is not mistaken for a player without a
    // skin.
    w.ely_skins.stop();
    EXPECT_EQ(w.t.err("profile_wardrobe"), "Немає зв'язку з Ely.by");
}

TEST(CapeSet, ChooseClearAndRefuse) {
    Wardrobe w;
    std::vector<std::pair<std::string, std::string>> seen;  // method, body
    int status = 200;
    // The token is checked inside the handler, so each cape request of the test is covered,
    // whichever method it uses.
    w.fake.on("/minecraft/profile/capes/active", [&](const httplib::Request& req) {
        seen.emplace_back(req.method, req.body);
        EXPECT_EQ(req.get_header_value("Authorization"), "Bearer mc-a");
        return FakeReply{status, "{}", "application/json"};
    });

    // Offline and Ely.by accounts are refused before any request.
    w.offline("Alex");
    EXPECT_EQ(w.t.err("cape_set", {{"id", "x"}}), "Плащі змінюються лише в ліцензійних акаунтах");
    w.elyby();
    // A null id would be a valid request to take the cape off, so this shows that the account kind
    // is checked first.
    EXPECT_EQ(w.t.err("cape_set", {{"id", nullptr}}), "Плащі змінюються лише в ліцензійних акаунтах");
    EXPECT_TRUE(seen.empty());

    w.microsoft();
    EXPECT_EQ(w.t.ok("cape_set", {{"id", "cape-1"}}), nullptr);
    // An empty id is still an id: it is sent as a PUT with an empty capeId. Only null or a missing
    // id becomes a DELETE, which has no body.
    EXPECT_EQ(w.t.ok("cape_set", {{"id", ""}}), nullptr);
    EXPECT_EQ(w.t.ok("cape_set", {{"id", nullptr}}), nullptr);
    EXPECT_EQ(w.t.ok("cape_set", Json::object()), nullptr);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("PUT"), std::string(R"({"capeId":"cape-1"})")));
    EXPECT_EQ(seen[1], std::make_pair(std::string("PUT"), std::string(R"({"capeId":""})")));
    EXPECT_EQ(seen[2], std::make_pair(std::string("DELETE"), std::string()));
    EXPECT_EQ(seen[3].first, "DELETE");
    EXPECT_EQ(w.refreshes(), 1u);

    status = 403;
    EXPECT_EQ(w.t.err("cape_set", {{"id", "cape-1"}}), "Mojang не змінив плащ (код 403)");
    // A 403 keeps the session, so the count stays at 1.
    EXPECT_EQ(w.refreshes(), 1u);
    status = 401;
    // The text is the same as for other codes, but this answer also empties the session cache,
    // which shows in the refresh count after the next call.
    EXPECT_EQ(w.t.err("cape_set", {{"id", "cape-1"}}), "Mojang не змінив плащ (код 401)");
    // Any body is beside the point for success: 204 is accepted just like 200.
    status = 204;
    EXPECT_EQ(w.t.ok("cape_set", {{"id", "cape-1"}}), nullptr);
    EXPECT_EQ(w.refreshes(), 2u) << "the 401 made the next session refresh";

    w.fake.server.stop();
    EXPECT_EQ(w.t.err("cape_set", {{"id", "cape-1"}}), "Немає зв'язку з Minecraft");
}

// A wear names the account it began on. While another account is active (a switch, a stale page) or none is
// (a sign-out), its skin and its cape are refused before any request: no session is made, no token goes out
// and an offline nickname records nothing. On the named account they go as usual, with its token.
TEST(Wear, KeepsToTheAccountItBeganOn) {
    Wardrobe w;
    std::vector<std::string> capes;  // the Authorization header of each cape request
    w.fake.on("/minecraft/profile/capes/active", [&](const httplib::Request& req) {
        capes.push_back(req.get_header_value("Authorization"));
        return FakeReply{200, "{}", "application/json"};
    });
    const std::string changed = "Активний акаунт змінився — зміну не надіслано";
    const std::string ms = "ms:" + kMsId;
    fs::path a = w.skin_file("a.png");
    // Builds arguments that name an account. The tests above leave that field out, and their
    // commands then act on whichever account is active.
    auto wear = [&](const std::string& account) {
        return Json{{"path", a.string()}, {"model", "classic"}, {"id", "worn"}, {"account", account}};
    };
    auto cape = [&](const std::string& account) { return Json{{"id", "cape-1"}, {"account", account}}; };
    // Compares the total number of requests, so a token refresh or a profile lookup would fail it
    // just as an upload would.
    auto refused = [&](const std::string& account, const char* when) {
        SCOPED_TRACE(when);
        std::size_t sent = w.fake.total();
        EXPECT_EQ(w.t.err("skin_apply", wear(account)), changed);
        EXPECT_EQ(w.t.err("cape_set", cape(account)), changed);
        EXPECT_EQ(w.fake.total(), sent) << "nothing goes out";
    };

    w.microsoft();
    refused("ms:ffffffffffffffffffffffffffffffff", "another Microsoft account named");
    // The refusal came before any session was made, although a stored refresh token was there to
    // be used.
    EXPECT_EQ(w.refreshes(), 0u);
    EXPECT_EQ(w.t.ok("skin_apply", wear(ms)), "licensed");
    EXPECT_EQ(w.t.ok("cape_set", cape(ms)), nullptr);

    w.offline("Alex");
    refused(ms, "switched to an offline nickname");
    refused("offline:bob", "an offline nickname named while another is active");
    EXPECT_TRUE(wr::load_library(w.app()).active.empty()) << "no nickname took the skin";
    // Account ids use the nickname in lower case, while the library records the worn skin under
    // the nickname as typed, "Alex".
    EXPECT_EQ(w.t.ok("skin_apply", wear("offline:alex")), "offline");
    EXPECT_EQ(wr::load_library(w.app()).active, Json({{"Alex", "worn"}}));

    w.t.ok("account_remove", {{"id", "offline:alex"}});
    w.t.ok("account_remove", {{"id", ms}});
    // With an account named, an empty account list gives the "account changed" text, not the
    // request to add an account that an unnamed call gets.
    refused(ms, "signed out");

    // Taken after the last command, since the upload handler needs this mutex while a command
    // runs.
    std::lock_guard<std::mutex> g(w.mutex);
    ASSERT_EQ(w.uploads.size(), 1u);
    EXPECT_EQ(w.uploads[0].authorization, "Bearer mc-a");
    EXPECT_EQ(capes, std::vector<std::string>{"Bearer mc-a"});
}
