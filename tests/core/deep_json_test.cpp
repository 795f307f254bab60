// Text nested far deeper than any real document, from every kind of outside source: the reader refuses
// it as unparsable before a value exists, and each caller takes its usual "cannot parse" path.
#include <gtest/gtest.h>

#include "game/dir/dir.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"
#include "support/fake_server.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

constexpr std::size_t kDeep = 300000;

std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

TEST(DeepJson, ReaderRefusesNestingPastTheLimit) {
    EXPECT_TRUE(parse_lenient(nested(kMaxJsonDepth)).has_value());
    EXPECT_TRUE(parse_strict(nested(kMaxJsonDepth)).value.has_value());
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"one level too deep", nested(kMaxJsonDepth + 1)},
        {"arrays", nested(kDeep)},
        {"objects", [] {
             std::string s;
             for (std::size_t i = 0; i < kDeep; ++i) s += "{\"a\":";
             return s + "1" + std::string(kDeep, '}');
         }()},
        {"deep inside a normal document", "{\"ok\": 1, \"x\": " + nested(kDeep) + "}"},
        {"cut short", std::string(kDeep, '[')},  // refused for its depth before its end is seen
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_lenient(c.text)) << c.what;
        auto strict = parse_strict(c.text);
        EXPECT_FALSE(strict.value) << c.what;
        EXPECT_EQ(strict.fault, JsonFault::TooDeep) << c.what;
        EXPECT_THROW(parse_or_throw(c.text), std::runtime_error) << c.what;
    }
    // The reader still reports ordinary faults as before.
    EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").fault, JsonFault::DuplicateKey);
    EXPECT_EQ(parse_lenient(R"({"a":1,"a":2})")->at("a"), 2);
    EXPECT_EQ(parse_strict("[1,]").fault, JsonFault::Syntax);
    EXPECT_EQ(parse_strict("[[[").fault, JsonFault::Syntax);
    EXPECT_NE(parse_strict("[1,]").message.find("parse error"), std::string::npos);
}

// Every store reads a deep file as unreadable: the command answers as for an empty store and the file
// is kept aside, byte for byte.
TEST(DeepJson, StoresReadADeepFileAsUnreadable) {
    struct Case {
        const char* file;  // below the data folder
        std::string text;
        std::function<void(TestApp&)> check;
    } cases[] = {
        {"settings.json", "{\"theme\": " + nested(kDeep, "\"dark\"") + "}",
         [](TestApp& t) {
             load_settings(t.app());
             EXPECT_EQ(t.ok("settings_get")["theme"], default_settings()["theme"]);
         }},
        {"game/instances.json", "{\"instances\": " + nested(kDeep) + "}",
         [](TestApp& t) { EXPECT_EQ(t.ok("instances_list"), Json::array()); }},
        {"accounts.json", "{\"accounts\": " + nested(kDeep) + "}",
         [](TestApp& t) { EXPECT_EQ(t.ok("accounts_list")["accounts"], Json::array()); }},
        {"game/skins/skins.json", "{\"skins\": " + nested(kDeep) + "}",
         [](TestApp& t) { EXPECT_EQ(t.ok("skins_list")["mine"], Json::array()); }},
        {"launcher.json", "{\"game_dir\": " + nested(kDeep) + "}",
         [](TestApp& t) { EXPECT_TRUE(t.ok("game_dir_get")["is_default"].get<bool>()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TestApp t;
        fs::path p = t.data_dir() / c.file;
        write_text(p, c.text);
        c.check(t);
        if (std::string(c.file) != "launcher.json") {
            ASSERT_TRUE(fs::exists(p.string() + ".broken"));
            EXPECT_EQ(read_text(p.string() + ".broken"), c.text);
        }
    }
}

// Answers of outside services: the command fails with its usual text for an unparsable body.
TEST(DeepJson, HttpAnswersFailAsUnparsable) {
    FakeServer srv;
    std::string deep = "{\"versions\": " + nested(kDeep) + "}";
    srv.server().Get("/mc/game/version_manifest_v2.json",
                     [&](const httplib::Request&, httplib::Response& res) { res.set_content(deep, "application/json"); });
    srv.server().Get(R"(/v2/versions/loader/(.*))", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(nested(kDeep), "application/json");
    });
    srv.start();
    TestApp t;
    net::set_endpoint("mojang_manifest", srv.url());
    net::set_endpoint("fabric_meta", srv.url());
    net::set_endpoint("quilt_meta", srv.url());
    EXPECT_EQ(t.err("mc_versions").rfind("error decoding response body", 0), 0u);
    // An unreadable loader list means no loader version, as for any list that cannot be read.
    EXPECT_TRUE(t.ok("loaders_for", {{"game", "1.21.5"}})["fabric"].is_null());
}

// A page message nested that deep is refused as a bad bridge message before anything is dispatched;
// the same message of a sane depth goes through to the command.
TEST(DeepJson, PageMessagesAreRefusedBeforeDispatch) {
    TestApp t;
    load_settings(t.app());
    auto message = [](const std::string& value) {
        return R"({"kind":"invoke","name":"settings_set","args":{"changes":{"servers":)" + value + "}}}";
    };
    EXPECT_FALSE(parse_bridge_message(message(nested(kDeep))));
    EXPECT_FALSE(parse_bridge_message(message(nested(kMaxJsonDepth))));  // the envelope counts too
    auto sane = parse_bridge_message(message("[]"));
    ASSERT_TRUE(sane);
    EXPECT_EQ(sane->kind, "invoke");
    Outcome out = call_command(t.app(), sane->name, sane->args);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_LT(fs::file_size(t.data_dir() / "settings.json"), 100000u);
}

namespace {

constexpr std::size_t kMaxJsonMembers = 20000;  // the reader's limit for one object

// A document of n values: an array holding n - 1 copies of one small value.
std::string flood(std::size_t n, const std::string& each) {
    std::string s = "[";
    s.reserve(n * (each.size() + 1) + 2);
    for (std::size_t i = 1; i < n; ++i) {
        if (i > 1) s += ',';
        s += each;
    }
    return s + "]";
}

std::string many_keys(std::size_t n) {
    std::string s = "{";
    for (std::size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return s + "}";
}

}  // namespace

// Texts that are small for their bytes but huge once built (a value for every two or three bytes) are
// refused as unparsable past kMaxJsonValues values, before the values exist; one value fewer is read.
TEST(ValueFlood, ReaderRefusesMoreValuesThanTheLimit) {
    const std::size_t over = kMaxJsonValues + 1;
    EXPECT_TRUE(parse_strict(flood(kMaxJsonValues, "0")).value.has_value());
    EXPECT_TRUE(parse_lenient(flood(kMaxJsonValues, "[]")).has_value());
    EXPECT_TRUE(parse_strict(many_keys(kMaxJsonMembers)).value.has_value());
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty arrays", flood(over, "[]")},
        {"empty objects", flood(over, "{}")},
        {"zeros", flood(over, "0")},
        {"empty strings", flood(over, "\"\"")},
        {"nulls", flood(over, "null")},
        {"members of one object", many_keys(kMaxJsonMembers + 1)},
        {"inside a normal document", "{\"name\": \"Pack\", \"files\": [], \"x\": " + flood(kMaxJsonValues, "[]") + "}"},
        {"spread over nested arrays", "[" + flood(kMaxJsonValues / 2, "[]") + "," + flood(kMaxJsonValues / 2, "[]") + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(parse_lenient(c.text));
        auto strict = parse_strict(c.text);
        EXPECT_FALSE(strict.value);
        EXPECT_EQ(strict.fault, JsonFault::TooManyValues);
        EXPECT_THROW(parse_or_throw(c.text), std::runtime_error);
    }
}

// Through the callers: an outside answer, a store and a page message holding a flood beside their
// usual content are each taken as unparsable, the way each already takes a broken text.
TEST(ValueFlood, CallersTakeAFloodAsUnparsable) {
    const std::string extra = flood(kMaxJsonValues + 1, "[]");
    FakeServer srv;
    std::string manifest = R"({"latest":{"release":"1.21.5","snapshot":"1.21.5"},"versions":[{"id":"1.21.5","type":"release",)"
                           R"("url":"http://127.0.0.1:9/v.json","time":"2025-03-25T12:00:00+00:00","releaseTime":"2025-03-25T12:00:00+00:00",)"
                           R"("sha1":"0000000000000000000000000000000000000000","complianceLevel":1}],"x":)" + extra + "}";
    srv.server().Get("/mc/game/version_manifest_v2.json",
                     [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
    srv.start();
    TestApp t;
    net::set_endpoint("mojang_manifest", srv.url());
    EXPECT_EQ(t.err("mc_versions").rfind("error decoding response body", 0), 0u);

    // The instance store: read as unreadable, kept aside byte for byte.
    std::string store = "{\"instances\": [], \"x\": " + extra + "}";
    fs::path p = t.data_dir() / "game" / "instances.json";
    write_text(p, store);
    EXPECT_EQ(t.ok("instances_list"), Json::array());
    ASSERT_TRUE(fs::exists(p.string() + ".broken"));
    EXPECT_EQ(read_text(p.string() + ".broken"), store);

    // A page message: refused before dispatch.
    EXPECT_FALSE(parse_bridge_message(R"({"kind":"invoke","name":"settings_get","args":{"x":)" + extra + "}}"));
    EXPECT_TRUE(parse_bridge_message(R"({"kind":"invoke","name":"settings_get","args":{"x":[]}})"));
}
