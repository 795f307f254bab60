/*
 * Tests the look-up of a player's skin by nickname against loopback servers, from the profile
 * request through the session request to the texture download. Each networked test fills the
 * fixture's maps with answers, then sends a command through TestApp and compares the result or
 * error text, often with the count of requests the servers saw. skin_lookup gives a draft and a
 * distinct error for each kind of failure, while fetch_skin gives a data URL or null. Stopping the
 * api server comes last in a test, because no later look-up could be answered.
 */
#include <gtest/gtest.h>

#include "game/dir/dir.hpp"
#include "net/endpoints.hpp"
#include "pictures.hpp"
#include "skin/skin.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Mojang's profile and session services on one loopback server, the texture server on another over TLS.
struct Mojang {
    // Profile and session requests share this server and are told apart by path. The handlers read
    // the maps at request time, so a test may add answers after construction.
    FakeServer api;
    FakeServer textures{true};
    std::map<std::string, Json> profiles;  // nickname (as asked) -> answer
    std::map<std::string, Json> sessions;  // id -> answer
    std::map<std::string, std::string> files;

    Mojang() {
        // The handlers capture this, so the fixture has to stay where it was built: a copy or move
        // would leave them reading the old object's maps.
        api.server().Get(R"(/users/profiles/minecraft/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = profiles.find(req.matches[1]);
            if (it == profiles.end()) {
                res.status = 404;
                return;
            }
            // A string answer goes out raw instead of being dumped as JSON. That lets a test send
            // a body that does not parse, such as "<html>".
            if (it->second.is_string()) res.set_content(it->second.get<std::string>(), "application/json");
            else res.set_content(it->second.dump(), "application/json");
        });
        api.server().Get(R"(/session/minecraft/profile/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = sessions.find(req.matches[1]);
            if (it == sessions.end()) {
                res.status = 204;
                return;
            }
            res.set_content(it->second.is_string() ? it->second.get<std::string>() : it->second.dump(), "application/json");
        });
        textures.server().Get(R"(/texture/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = files.find(req.matches[1]);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "image/png");
        });
        api.start();
        textures.start();
        // Both endpoints get the same base URL, which is why a single request list in api covers
        // both steps of a look-up.
        net::set_endpoint("mojang_api", api.url());
        net::set_endpoint("mojang_session", api.url());
    }

    // A player whose texture address is written with "http://", as the session server writes them.
    void player(const std::string& asked, const std::string& name, const std::string& id, const Json& skin) {
        // The key is the nickname as requested, matched exactly, while name is the spelling sent
        // back. Asked for "notch", the answer says "Notch".
        profiles[asked] = {{"id", id}, {"name", name}};
        Json doc = {{"timestamp", 1}, {"profileId", id}, {"textures", Json::object()}};
        // With a null skin the textures object stays empty, which stands for a player without a
        // skin of their own.
        if (!skin.is_null()) doc["textures"]["SKIN"] = skin;
        // The texture document travels as base64 text inside a property. The extra braces make
        // properties a list holding one object, not an object itself.
        sessions[id] = {{"id", id}, {"name", name},
                        {"properties", {{{"name", "textures"}, {"value", base64_encode(doc.dump())}}}}};
    }
    std::string texture_url(const std::string& file) const {
        // The port belongs to the TLS server although the scheme is http, so the file arrives only
        // if the launcher switches the address to https first.
        return "http://127.0.0.1:" + std::to_string(textures.port()) + "/texture/" + file;
    }
};

std::size_t draft_count(TestApp& t) {
    fs::path d = ensure_game_dir(t.app()) / "skins" / "drafts";
    std::size_t n = 0;
    std::error_code ec;
    // With the error code overload a missing directory yields an empty range, so the count is 0
    // instead of an exception. Each regular file adds 1 and anything else adds 0.
    for (auto& e : fs::directory_iterator(d, ec)) n += e.is_regular_file();
    return n;
}

}  // namespace

TEST(SkinLookup, LicensedPlayerBecomesADraftOverHttps) {
    TestApp t;
    Mojang m;
    m.files["abc"] = make_png(64, 64, 7);
    m.files["def"] = make_png(64, 32, 8);
    m.player("notch", "Notch", "069a79f444e94726a5befca90e38aaf5", {{"url", m.texture_url("abc")}, {"metadata", {{"model", "slim"}}}});
    // No metadata is given here, so the model has to fall back to "classic". The 64×32 picture
    // also shows that this older size is accepted.
    m.player("Alex_2", "Alex_2", "11112222333344445555666677778888", {{"url", m.texture_url("def")}});

    auto d = t.ok("skin_lookup", {{"nick", "  notch "}});
    EXPECT_EQ(d["name"], "Notch");
    EXPECT_EQ(d["model"], "slim");
    EXPECT_EQ(d["data"], "data:image/png;base64," + base64_encode(make_png(64, 64, 7)));
    // make_png gives the same bytes for the same arguments, so the draft can be compared with a
    // freshly made picture.
    EXPECT_EQ(read_text(d["path"].get<std::string>()), make_png(64, 64, 7));
    EXPECT_EQ(m.api.count("/users/profiles/minecraft/notch"), 1u) << "the trimmed nickname is asked";
    EXPECT_EQ(m.api.count("/session/minecraft/profile/069a79f444e94726a5befca90e38aaf5"), 1u);
    EXPECT_EQ(m.textures.count("/texture/abc"), 1u) << "the http:// address was fetched over TLS";
    for (auto& r : m.api.requests()) EXPECT_EQ(r.header("User-Agent"), "DalvoLauncher/2.0");

    auto d2 = t.ok("skin_lookup", {{"nick", "Alex_2"}});
    EXPECT_EQ(d2["model"], "classic");
    EXPECT_EQ(d2["name"], "Alex_2");

    // The draft saves into the library as a "nick" skin.
    auto s = t.ok("skin_save", {{"draft", d["path"]}, {"name", d["name"]}, {"model", d["model"]}, {"source", "nick"}});
    EXPECT_EQ(s["source"], "nick");
}

TEST(SkinLookup, FailuresAndTheirTexts) {
    TestApp t;
    Mojang m;
    m.files["tiny"] = make_png(32, 32);
    m.player("Plain", "Plain", "aaaa", nullptr);
    m.player("Tiny", "Tiny", "bbbb", {{"url", m.texture_url("tiny")}});
    // These entries are written by hand because player() can only build well-formed answers. Each
    // breaks one step: no textures property, undecodable base64, no id, a body that is not JSON,
    // and a value that is a number.
    m.profiles["Nosession"] = {{"id", "cccc"}};
    m.sessions["cccc"] = {{"properties", {{{"name", "other"}, {"value", "x"}}}}};
    m.profiles["Badb64"] = {{"id", "dddd"}};
    m.sessions["dddd"] = {{"properties", {{{"name", "textures"}, {"value", "!!!!"}}}}};
    m.profiles["Noid"] = {{"name", "Noid"}};
    m.profiles["Notjson"] = "<html>";
    m.profiles["Nonumber"] = {{"id", "eeee"}};
    m.sessions["eeee"] = {{"properties", {{{"name", "textures"}, {"value", 5}}}}};

    struct Case {
        std::string nick;
        std::string error;
    } cases[] = {
        {"ab", "Нік: 3–16 латинських літер, цифр або _"},
        {std::string(17, 'a'), "Нік: 3–16 латинських літер, цифр або _"},
        {"bad-nick", "Нік: 3–16 латинських літер, цифр або _"},
        {"Козак", "Нік: 3–16 латинських літер, цифр або _"},
        {" Ghost ", "Гравця Ghost не знайдено (потрібен ліцензійний нік)"},
        {"Noid", "Гравця Noid не знайдено (потрібен ліцензійний нік)"},
        {"Notjson", "Гравця Notjson не знайдено (потрібен ліцензійний нік)"},
        {"Plain", "У гравця стандартний скін"},
        {"Nosession", "У гравця немає скіна"},
        {"Nonumber", "У гравця немає скіна"},
        {"Badb64", "Invalid byte 33, offset 0."},
        {"Tiny", "Скін має бути 64×64, а цей 32×32"},
    };
    for (auto& c : cases) EXPECT_EQ(t.err("skin_lookup", {{"nick", c.nick}}), c.error) << c.nick;
    // Zero requests show that a nickname breaking the rule is refused before the network is used.
    EXPECT_EQ(m.api.count("/users/profiles/minecraft/ab"), 0u);
    EXPECT_EQ(m.api.count("/users/profiles/minecraft/bad"), 0u);
    // This includes Tiny, whose picture was served but refused for its size, so the check must
    // precede writing the draft.
    EXPECT_EQ(draft_count(t), 0u) << "failed look-ups leave no draft";

    // A session id that is no path component cannot steer the request elsewhere.
    m.profiles["Sneaky"] = {{"id", "../../../users/profiles/minecraft/Tiny"}};
    // The loop above already asked for Tiny once, so the list is cleared to make the zero below
    // meaningful.
    m.api.clear_requests();
    t.err("skin_lookup", {{"nick", "Sneaky"}});
    EXPECT_EQ(m.api.count("/users/profiles/minecraft/Tiny"), 0u);

    m.api.stop();
    // Plain gave the standard-skin error earlier, so the different text shows that the servers are
    // asked again on each look-up.
    EXPECT_EQ(t.err("skin_lookup", {{"nick", "Plain"}}), "Немає зв'язку з Mojang");
}

TEST(FetchSkin, DataUrlOrNull) {
    TestApp t;
    Mojang m;
    m.files["abc"] = make_png(64, 64, 7);
    m.player("Notch", "Notch", "069a79f444e94726a5befca90e38aaf5", {{"url", m.texture_url("abc")}});
    m.player("Plain", "Plain", "aaaa", nullptr);
    m.profiles["Nosession"] = {{"id", "cccc"}};
    // An empty properties list gives null, whereas the "ffff" session without the properties key
    // is a decoding error.
    m.sessions["cccc"] = {{"properties", Json::array()}};
    m.profiles["Noid"] = {{"name", "x"}};
    m.profiles["Badprops"] = {{"id", "ffff"}};
    m.sessions["ffff"] = {{"id", "ffff"}};

    // Blanks and punctuation are dropped from the name; no length rule.
    EXPECT_EQ(t.ok("fetch_skin", {{"username", " No-tch!"}}), "data:image/png;base64," + base64_encode(make_png(64, 64, 7)));
    EXPECT_EQ(m.api.count("/users/profiles/minecraft/Notch"), 1u);
    EXPECT_EQ(m.textures.count("/texture/abc"), 1u);
    EXPECT_EQ(t.ok("fetch_skin", {{"username", "Ghost"}}), nullptr);
    EXPECT_EQ(t.ok("fetch_skin", {{"username", "Plain"}}), nullptr);
    EXPECT_EQ(t.ok("fetch_skin", {{"username", "Nosession"}}), nullptr);
    // Dropping the hyphen leaves an empty name, which is still sent and answered with 404, giving
    // null.
    EXPECT_EQ(t.ok("fetch_skin", {{"username", "-"}}), nullptr);
    // The five are Notch, Ghost, Plain, Nosession and the empty name, so the count takes in paths
    // that begin with this text.
    EXPECT_EQ(m.api.count("/users/profiles/minecraft/"), 5u);
    // rfind with position 0 returns 0 only when the message starts with this text; whatever
    // follows is left open.
    EXPECT_EQ(t.err("fetch_skin", {{"username", "Noid"}}).rfind("error decoding response body", 0), 0u);
    EXPECT_EQ(t.err("fetch_skin", {{"username", "Badprops"}}).rfind("error decoding response body", 0), 0u);
    m.api.stop();
    EXPECT_NE(t.err("fetch_skin", {{"username", "Notch"}}).find("error sending request"), std::string::npos);
}

TEST(FetchSkin, ForceHttps) {
    EXPECT_EQ(skin::force_https("http://a/http://b"), "https://a/http://b");
    EXPECT_EQ(skin::force_https_all("http://a/http://b"), "https://a/https://b");
    EXPECT_EQ(skin::force_https("https://a"), "https://a");
}
