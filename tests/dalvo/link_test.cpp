// The name link with the maker's authentication service: the form calls, the keys in the credential
// store and the links file.
#include <gtest/gtest.h>

#include "accounts/session.hpp"
#include "dalvo/launch_link.hpp"
#include "dalvo/link.hpp"
#include "maker_fakes.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

const std::string kLink = "/api/launcher/link";
const std::string kStatus = "/api/launcher/status";
const std::string kUnlink = "/api/launcher/unlink";

// Each test gets its own app and fake service. Several tests compare the complete list of stored
// credentials, so they rely on the in-memory store being empty at the start.
struct LinkFixture {
    TestApp t;
    FakeOrigin auth{"dalvo_auth"};
    fs::path file() const { return t.data_dir() / "dalvo-links.json"; }
    void put_key(const std::string& user, const std::string& key) { platform::open_credential(user)->set_password(key); }
    // Any exception becomes nullopt, whether the entry is missing or the store fails, so an
    // injected fault must be cleared before an empty result can mean "no key".
    std::optional<std::string> key(const std::string& user) {
        try {
            return platform::open_credential(user)->get_password();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

}  // namespace

TEST(Link, StoresTheServiceSpellingAndTheKeyOnlyInTheCredentialStore) {
    LinkFixture f;
    // The reply spells the name differently from the typed "  steve ", which shows which of the
    // two is returned and saved.
    f.auth.reply(kLink, {{"key", "secret-key-1"}, {"name", "Steve"}});
    EXPECT_EQ(f.t.ok("dalvo_link", {{"name", "  steve "}, {"password", " p w~*&é "}}), Json({{"name", "Steve"}}));

    auto seen = f.auth.seen(kLink);
    ASSERT_EQ(seen.size(), 1u);
    // The browser's form serialiser: "~" encoded, "*" kept, blanks as "+", the password untrimmed.
    EXPECT_EQ(seen[0].body, "name=steve&password=+p+w%7E*%26%C3%A9+&code=");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].header("User-Agent"), "DalvoLauncher/2.0");

    EXPECT_EQ(f.key("dalvo-key:steve"), "secret-key-1");
    // The entry's name is lower-cased although the links file keeps "Steve".
    EXPECT_EQ(platform::memory_credential_users(), std::vector<std::string>{"dalvo-key:steve"});
    EXPECT_EQ(read_text(f.file()), R"(["Steve"])");
    // The key must not leave through events either; the command's result was already compared in
    // full above.
    for (auto& e : f.t.events().all()) EXPECT_EQ(e.payload.dump().find("secret-key-1"), std::string::npos);
}

TEST(Link, SecondFactorAndTheCodeField) {
    LinkFixture f;
    // The fake asks for a code with status 202 until the right one arrives, and the command turns
    // that answer into the MFA result.
    f.auth.on(kLink, [](const httplib::Request& req) {
        if (req.get_param_value("code") == "123456") return json_answer({{"key", "k"}, {"name", "Steve"}});
        return json_answer({{"need", "code"}}, 202);
    });
    // Absent, null, empty and blank codes all send an empty field; nothing is stored while the code is asked.
    EXPECT_EQ(f.t.ok("dalvo_link", {{"name", "Steve"}, {"password", "pw"}}), Json({{"result", "MFA"}}));
    for (Json code : {Json(nullptr), Json(""), Json("   ")})
        EXPECT_EQ(f.t.ok("dalvo_link", {{"name", "Steve"}, {"password", "pw"}, {"code", code}}), Json({{"result", "MFA"}}));
    EXPECT_FALSE(fs::exists(f.file()));
    EXPECT_TRUE(platform::memory_credential_users().empty());

    // The code is trimmed before it is sent, unlike the password, whose blanks are kept.
    EXPECT_EQ(f.t.ok("dalvo_link", {{"name", "Steve"}, {"password", "pw"}, {"code", " 123456 "}}), Json({{"name", "Steve"}}));
    auto bodies = f.auth.bodies(kLink);
    // One call without a code, three with a blank one and one with the real code.
    ASSERT_EQ(bodies.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bodies[i], "name=Steve&password=pw&code=");
    EXPECT_EQ(bodies[4], "name=Steve&password=pw&code=123456");
}

TEST(Link, FailureRows) {
    LinkFixture f;
    struct Row {
        Answer answer;
        std::string error;
    };
    // A 404 has its own text, even when the body holds an error string. For the other failure
    // statuses a string error is passed on as it is, and anything else falls back to the general
    // text. A 200 still needs an object in which both key and name are strings.
    std::vector<Row> rows = {
        {{404, R"({"error":"x"})"}, "Сервер ще не оновлено — спробуй трохи пізніше"},
        {{403, R"({"error":"Неправильний пароль"})"}, "Неправильний пароль"},
        {{500, R"({"error":5})"}, "DALVO Auth не відповів"},
        {{502, "<html>bad gateway</html>", "text/html"}, "DALVO Auth не відповів"},
        {{200, R"({"key":"k"})"}, "Дивна відповідь сервера"},
        {{200, R"({"key":1,"name":"Steve"})"}, "Дивна відповідь сервера"},
        {{200, R"([{"key":"k","name":"Steve"}])"}, "Дивна відповідь сервера"},
        {{200, "not json", "text/plain"}, "Дивна відповідь сервера"},
    };
    for (auto& row : rows) {
        f.auth.on(kLink, [&](const httplib::Request&) { return row.answer; });
        EXPECT_EQ(f.t.err("dalvo_link", {{"name", "Steve"}, {"password", "pw"}}), row.error) << row.answer.body;
    }
    EXPECT_FALSE(fs::exists(f.file()));
    EXPECT_TRUE(platform::memory_credential_users().empty());

    // The key cannot be written: the store's own text, no name in the file.
    f.auth.reply(kLink, {{"key", "k"}, {"name", "Steve"}});
    // The service now accepts the link, so the only thing left to fail is writing the key.
    platform::set_memory_credentials_fault("The keyring is locked");
    EXPECT_EQ(f.t.err("dalvo_link", {{"name", "Steve"}, {"password", "pw"}}), "The keyring is locked");
    platform::set_memory_credentials_fault(std::nullopt);
    // The key is written before the name, so a failed store cannot leave a listed name without a
    // key.
    EXPECT_FALSE(fs::exists(f.file()));

    net::set_endpoint("dalvo_auth", closed_origin());
    EXPECT_EQ(f.t.err("dalvo_link", {{"name", "Steve"}, {"password", "pw"}}), "Немає зв'язку з DALVO Auth");
    // Mistyped arguments never reach the service.
    EXPECT_EQ(f.t.err("dalvo_link", {{"name", "Steve"}}).rfind("invalid args `password` for command `dalvo_link`", 0), 0u);
}

TEST(Link, NamesAreFoldedOnlyForTheCredentialEntry) {
    LinkFixture f;
    write_text(f.file(), R"(["STEVE","Alex"])");
    f.auth.reply(kLink, {{"key", "k2"}, {"name", "Steve"}});
    f.t.ok("dalvo_link", {{"name", "steve"}, {"password", "pw"}});
    // Only the exact spelling is replaced; both spellings name the one entry.
    EXPECT_EQ(read_text(f.file()), R"(["STEVE","Alex","Steve"])");
    // Linking the same spelling again must not add a second "Steve".
    f.t.ok("dalvo_link", {{"name", "Steve"}, {"password", "pw"}});
    EXPECT_EQ(read_text(f.file()), R"(["STEVE","Alex","Steve"])");
    // Reading trims and folds the name as well, and finds the key of the latest link.
    EXPECT_EQ(link::read_link_key(" STEVE "), "k2");

    // Full Unicode lower-casing, not ASCII only.
    EXPECT_EQ(link::link_key_user("  ÆSIR Іван "), "dalvo-key:æsir іван");
    EXPECT_TRUE(link::same_link_name(" ІВАН", "іван  "));
    // Folding changes case only; an accented letter remains a different letter.
    EXPECT_FALSE(link::same_link_name("Ivan", "Iván"));
}

TEST(Link, ListingChecksEachKeyAndDropsOnlyWhatIsGone) {
    LinkFixture f;
    // No file: an empty list, and the file is written.
    EXPECT_EQ(f.t.ok("dalvo_links"), Json::array());
    EXPECT_EQ(read_text(f.file()), "[]");

    // One name for each outcome: accepted, no stored key, 401, 403 and 500.
    write_text(f.file(), R"(["Ok","NoKey","Revoked","Forbidden","Broken"])");
    f.put_key("dalvo-key:ok", "k-ok");
    f.put_key("dalvo-key:revoked", "k-revoked");
    f.put_key("dalvo-key:forbidden", "k-forbidden");
    f.put_key("dalvo-key:broken", "k-broken");
    f.auth.on(kStatus, [](const httplib::Request& req) {
        std::string k = req.get_param_value("key");
        if (k == "k-revoked") return json_answer({{"error", "gone"}}, 401);
        if (k == "k-forbidden") return json_answer({{"error", "no"}}, 403);
        if (k == "k-broken") return Answer{500, "oops", "text/plain"};
        return json_answer({{"ok", true}});
    });
    // Only a missing key or a 401 removes a name. A 403 or 500 does not prove that the link is
    // gone, so those names stay.
    EXPECT_EQ(f.t.ok("dalvo_links"), Json::parse(R"([{"name":"Ok"},{"name":"Forbidden"},{"name":"Broken"}])"));
    EXPECT_EQ(read_text(f.file()), R"(["Ok","Forbidden","Broken"])");
    // Four requests for five names, in file order: NoKey has nothing to send and is dropped
    // without asking.
    EXPECT_EQ(f.auth.bodies(kStatus), (std::vector<std::string>{"key=k-ok", "key=k-revoked", "key=k-forbidden", "key=k-broken"}));
    // The refused key leaves the store together with its name.
    EXPECT_FALSE(f.key("dalvo-key:revoked"));
    EXPECT_EQ(f.key("dalvo-key:ok"), "k-ok");

    // Without a connection (or a 404) every name with a key stays.
    write_text(f.file(), R"(["Ok","NoKey"])");
    f.auth.reply_text(kStatus, "", 404);
    // NoKey goes even though the service gives no verdict, because the missing key is known
    // locally.
    EXPECT_EQ(f.t.ok("dalvo_links"), Json::parse(R"([{"name":"Ok"}])"));
    net::set_endpoint("dalvo_auth", closed_origin());
    EXPECT_EQ(f.t.ok("dalvo_links"), Json::parse(R"([{"name":"Ok"}])"));
}

TEST(Link, ARefusedKeyReplacedMeanwhileStays) {
    LinkFixture f;
    write_text(f.file(), R"(["Steve"])");
    f.put_key("dalvo-key:steve", "old");
    // The handler runs between the reading of the old key and the handling of its refusal, which
    // places the replacement exactly in that gap.
    f.auth.on(kStatus, [&](const httplib::Request&) {
        // A new link lands while the old key is being checked.
        f.put_key("dalvo-key:steve", "new");
        return json_answer({{"error", "gone"}}, 401);
    });
    // The 401 speaks only of "old". Deleting by name alone would destroy the fresh key, so neither
    // the key nor the name may go.
    EXPECT_EQ(f.t.ok("dalvo_links"), Json::parse(R"([{"name":"Steve"}])"));
    EXPECT_EQ(f.key("dalvo-key:steve"), "new");
}

TEST(Link, AStoreThatCannotAnswerKeepsEverything) {
    LinkFixture f;
    write_text(f.file(), R"(["Steve","Alex"])");
    // Alex has no key on purpose: while the store fails, a missing key cannot be told from an
    // unreadable one, so Alex must stay listed too.
    f.put_key("dalvo-key:steve", "k");
    platform::set_memory_credentials_fault("Cannot autolaunch D-Bus without X11 $DISPLAY");
    EXPECT_EQ(f.t.ok("dalvo_links"), Json::parse(R"([{"name":"Steve"},{"name":"Alex"}])"));
    // Without a readable key there is nothing to check, so the service is not called.
    EXPECT_TRUE(f.auth.seen(kStatus).empty());
    // Unlinking must not report success while the key may still be alive.
    EXPECT_EQ(f.t.err("dalvo_unlink", {{"name", "Steve"}}), "Cannot autolaunch D-Bus without X11 $DISPLAY");
    EXPECT_EQ(read_text(f.file()), R"(["Steve","Alex"])");
    platform::set_memory_credentials_fault(std::nullopt);
    // Read only after the fault is cleared, as the helper would otherwise return nullopt for a key
    // that still exists.
    EXPECT_EQ(f.key("dalvo-key:steve"), "k");
}

TEST(Link, UnlinkRemovesEverySpellingAndWorksOffline) {
    LinkFixture f;
    // Steve and STEVE share one credential entry. Once its key is deleted neither could work, so
    // unlinking removes both, while linking replaces only the exact spelling.
    write_text(f.file(), R"(["Steve","Alex","STEVE"])");
    f.put_key("dalvo-key:steve", "k-steve");
    f.auth.reply_text(kUnlink, "boom", 500);
    // The service's 500 does not stop the local removal, and the command still succeeds with null.
    EXPECT_EQ(f.t.ok("dalvo_unlink", {{"name", "  sTeVe "}}), Json(nullptr));
    EXPECT_EQ(read_text(f.file()), R"(["Alex"])");
    // One key means one request, although two names are removed.
    EXPECT_EQ(f.auth.bodies(kUnlink), std::vector<std::string>{"key=k-steve"});
    EXPECT_FALSE(f.key("dalvo-key:steve"));

    // No key and no service: the name still goes, and nothing is asked.
    net::set_endpoint("dalvo_auth", closed_origin());
    f.put_key("dalvo-key:alex", "k-alex");
    EXPECT_EQ(f.t.ok("dalvo_unlink", {{"name", "Alex"}}), Json(nullptr));
    EXPECT_EQ(read_text(f.file()), "[]");
    EXPECT_FALSE(f.key("dalvo-key:alex"));
}

TEST(Link, AnUnreadableFileIsKeptAsBroken) {
    // Broken JSON, an object instead of a list, a list with one non-string item, and a valid list
    // behind a byte order mark. A single bad item rejects the whole list; "Steve" is not rescued
    // from it.
    for (std::string text : {"{not json", R"({"names":["Steve"]})", R"(["Steve",5])", "\xEF\xBB\xBF[\"Steve\"]"}) {
        LinkFixture f;
        write_text(f.file(), text);
        EXPECT_TRUE(link::load_links(f.t.app()).empty()) << text;
        EXPECT_EQ(f.t.ok("dalvo_links"), Json::array());
        // The listing starts a fresh file, and this must not replace the saved copy checked below
        // with "[]".
        EXPECT_EQ(read_text(f.file()), "[]");
        fs::path broken = f.file();
        // Appends to the file name itself, giving dalvo-links.json.broken; the / operator would
        // make it a child path.
        broken += ".broken";
        EXPECT_EQ(read_text(broken), text);
    }
}

TEST(Link, SaveFailsWithTheSystemText) {
    LinkFixture f;
    fs::create_directories(f.file());  // a folder where the file should be
    f.auth.reply(kLink, {{"key", "k"}, {"name", "Steve"}});
    std::string e = f.t.err("dalvo_link", {{"name", "Steve"}, {"password", "pw"}});
    // Only the marker of a system error is checked, since the words and number around it depend on
    // the platform.
    EXPECT_NE(e.find("(os error"), std::string::npos) << e;
    // This follows from storing the key first: a failure at the file comes too late to prevent it.
    EXPECT_EQ(f.key("dalvo-key:steve"), "k");  // the key stays stored
}
