/*
 * Checks the account list kept in accounts.json and the secrets that go with it. Most tests run
 * app commands, where ok gives the result and err the error text, and compare that with the file
 * on disk. Others write the file by hand first, to reach states the commands would not produce.
 * The last two tests cover the in-memory credential store and the session of an offline account.
 */
#include <sys/stat.h>

#include "accounts/accounts.hpp"
#include "accounts/session.hpp"
#include "support/crypto.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
namespace acc = dalvo::accounts;

namespace {

// A known result for the name "Steve". The 3 that opens the third group marks a name-based MD5
// UUID, so the same name gives the same value on every machine.
const char* kSteveUuid = "5627dd98-e6be-3c21-b8a8-e92344183641";

fs::path accounts_file(TestApp& t) { return t.data_dir() / "accounts.json"; }

Json account(const std::string& id, const std::string& kind, const std::string& name, const std::string& uuid) {
    return Json{{"id", id}, {"kind", kind}, {"name", name}, {"uuid", uuid}};
}

// Writes the file without going through the app, which makes damaged or unusual stores possible.
// The directory is created first because a fresh home may not have it yet.
void write_store(TestApp& t, const Json& doc) {
    fs::create_directories(t.data_dir());
    write_text(accounts_file(t), doc.dump(2));
}

}  // namespace

TEST(AccountStore, OfflineUuidVectorAndFormat) {
    EXPECT_EQ(acc::offline_uuid("Steve"), kSteveUuid);
    // 32 digits are split 8-4-4-4-12. Text that already has dashes, or is too short to be an id,
    // comes back unchanged.
    EXPECT_EQ(acc::format_uuid("0123456789abcdef0123456789abcdef"), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(acc::format_uuid(kSteveUuid), kSteveUuid);
    EXPECT_EQ(acc::format_uuid("short"), "short");
    EXPECT_EQ(acc::strip_uuid_dashes(kSteveUuid), "5627dd98e6be3c21b8a8e92344183641");
    EXPECT_EQ(acc::ely_account_id(kSteveUuid), "ely:5627dd98e6be3c21b8a8e92344183641");
}

TEST(AccountStore, MissingFileIsEmptyStore) {
    TestApp t;
    EXPECT_EQ(t.ok("accounts_list"), Json::parse(R"({"active": null, "accounts": []})"));
    // Listing must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(accounts_file(t)));
}

TEST(AccountStore, AddOfflineTrimsReplacesAndWritesPrettyFile) {
    TestApp t;
    auto s = t.ok("account_add_offline", {{"name", "  Steve\t"}});
    // The id is built from the trimmed name in lower case, so "Steve" and "steve" are the same
    // account.
    EXPECT_EQ(s["active"], "offline:steve");
    ASSERT_EQ(s["accounts"].size(), 1u);
    EXPECT_EQ(s["accounts"][0], account("offline:steve", "offline", "Steve", kSteveUuid));

    t.ok("account_add_offline", {{"name", "Alex"}});
    s = t.ok("account_add_offline", {{"name", "steve"}});
    // The list was Alex, Steve. Adding "steve" drops the old entry with that id and puts the new
    // one in front, giving steve, Alex, so the count stays at 2.
    ASSERT_EQ(s["accounts"].size(), 2u);
    EXPECT_EQ(s["active"], "offline:steve");
    EXPECT_EQ(s["accounts"][0]["id"], "offline:steve");
    EXPECT_EQ(s["accounts"][0]["name"], "steve");
    // The UUID is made from the name as typed, not from the lower-case id, so a change of case
    // alone gives another UUID.
    EXPECT_NE(s["accounts"][0]["uuid"], kSteveUuid);
    EXPECT_EQ(s["accounts"][0]["uuid"], acc::offline_uuid("steve"));
    EXPECT_EQ(s["accounts"][1]["id"], "offline:alex");

    // The file is the store, pretty with two spaces, fields in order, no newline at the end, no temp left.
    std::string text = read_text(accounts_file(t));
    EXPECT_EQ(text, s.dump(2));
    // Searching backwards from position 0 can match only at the start, so this is a check of the
    // file's opening text.
    EXPECT_EQ(text.rfind("{\n  \"active\": \"offline:steve\",\n  \"accounts\": [\n    {\n      \"id\"", 0), 0u);
    EXPECT_FALSE(fs::exists(t.data_dir() / "accounts.json.tmp"));
    EXPECT_EQ(t.ok("accounts_list"), s);
}

// The length limits are tested on both sides: 2 and 17 characters are refused, 3 and 16 accepted.
// Names made only of spaces fail too, as nothing is left after trimming.
TEST(AccountStore, OfflineNameRules) {
    TestApp t;
    const std::string msg = "Нік: 3–16 символів, лише латиниця, цифри і _";
    for (std::string bad : {"ab", "abcdefghijklmnopq", "bad-name", "Стів", "with space", "   ", ""})
        EXPECT_EQ(t.err("account_add_offline", {{"name", bad}}), msg) << bad;
    EXPECT_FALSE(fs::exists(accounts_file(t)));
    // A new account is put first, so index 0 is the one just added although the list grows.
    for (std::string good : {"abc", "abcdefghijklmnop", "A_1"})
        EXPECT_EQ(t.ok("account_add_offline", {{"name", good}})["accounts"][0]["name"], good);
}

TEST(AccountStore, SetActive) {
    TestApp t;
    t.ok("account_add_offline", {{"name", "Alex"}});
    t.ok("account_add_offline", {{"name", "Steve"}});
    std::string before = read_text(accounts_file(t));
    EXPECT_EQ(t.err("account_set_active", {{"id", "offline:nobody"}}), "Акаунт не знайдено");
    // A refused switch must leave the file byte for byte as it was.
    EXPECT_EQ(read_text(accounts_file(t)), before);
    auto s = t.ok("account_set_active", {{"id", "offline:alex"}});
    EXPECT_EQ(s["active"], "offline:alex");
    EXPECT_EQ(s["accounts"][0]["id"], "offline:steve");  // switching does not reorder
    EXPECT_EQ(t.ok("accounts_list")["active"], "offline:alex");
}

// The active role goes to the first account that remains: from ms:aaaa to ely:bbbb, then to
// offline:c, and to null once the list is empty.
TEST(AccountStore, RemovePassesActiveRoleAndDeletesSecrets) {
    TestApp t;
    write_store(t, {{"active", "ms:aaaa"},
                    {"accounts",
                     {account("ms:aaaa", "microsoft", "A", "00000000-0000-0000-0000-00000000000a"),
                      account("ely:bbbb", "elyby", "B", "00000000-0000-0000-0000-00000000000b"),
                      account("offline:c", "offline", "C", kSteveUuid)}}});
    // The entry names come from the account's UUID without dashes, not from its id. The ids here
    // are deliberately different from the UUIDs, so deleting by id would leave these secrets
    // behind.
    platform::open_credential("0000000000000000000000000000000a")->set_password("refresh-a");
    platform::open_credential("ely:0000000000000000000000000000000b")->set_password(R"({"access":"x","client":"y"})");
    platform::open_credential("social-session")->set_password("keep");

    auto s = t.ok("account_remove", {{"id", "ms:aaaa"}});
    EXPECT_EQ(s["active"], "ely:bbbb");
    EXPECT_EQ(s["accounts"].size(), 2u);
    s = t.ok("account_remove", {{"id", "ely:bbbb"}});
    EXPECT_EQ(s["active"], "offline:c");
    // Both account secrets are gone, and the entry that belongs to no account is untouched.
    EXPECT_EQ(platform::memory_credential_users(), std::vector<std::string>{"social-session"});

    // Unknown id: the same store comes back.
    EXPECT_EQ(t.ok("account_remove", {{"id", "nobody"}}), s);
    s = t.ok("account_remove", {{"id", "offline:c"}});
    EXPECT_EQ(s, Json::parse(R"({"active": null, "accounts": []})"));
}

// A user must be able to drop an account even when the keyring refuses, so a failure to delete the
// secret does not stop the removal.
TEST(AccountStore, RemoveSucceedsWhenTheCredentialStoreFails) {
    TestApp t;
    write_store(t, {{"active", "ms:aaaa"},
                    {"accounts", {account("ms:aaaa", "microsoft", "A", "00000000-0000-0000-0000-00000000000a")}}});
    platform::set_memory_credentials_fault("The name org.freedesktop.secrets was not provided");
    auto s = t.ok("account_remove", {{"id", "ms:aaaa"}});
    EXPECT_TRUE(s["accounts"].empty());
    platform::set_memory_credentials_fault(std::nullopt);
}

TEST(AccountStore, UnparsableFileReadsEmptyAndIsKeptAsBroken) {
    struct Case {
        const char* what;
        std::string text;
    };
    // One bad entry or key makes the whole file count as unreadable. The duplicate key needs a
    // check of its own, because JSON parsers commonly accept it and keep one of the values.
    const std::vector<Case> cases = {
        {"not JSON", "{ this is not json"},
        {"unknown kind", R"({"active":null,"accounts":[{"id":"x","kind":"mojang","name":"n","uuid":"u"}]})"},
        {"missing uuid", R"({"active":null,"accounts":[{"id":"x","kind":"offline","name":"n"}]})"},
        {"duplicate key", R"({"active":null,"active":null,"accounts":[]})"},
        {"wrong type", R"({"active":5,"accounts":[]})"},
    };
    for (auto& c : cases) {
        TestApp t;
        fs::create_directories(t.data_dir());
        write_text(accounts_file(t), c.text);
        EXPECT_EQ(t.ok("accounts_list"), Json::parse(R"({"active": null, "accounts": []})")) << c.what;
        // The add writes a new store over the damaged one, so the old text must survive,
        // unchanged, under the other name.
        t.ok("account_add_offline", {{"name", "Steve"}});
        EXPECT_EQ(read_text(t.data_dir() / "accounts.json.broken"), c.text) << c.what;
    }
}

TEST(AccountStore, UnknownKeysIgnoredMissingActiveIsNull) {
    TestApp t;
    write_store(t, {{"extra", 1}, {"accounts", {{{"id", "offline:x"}, {"kind", "offline"}, {"name", "x"}, {"uuid", "u"}, {"skin", "y"}}}}});
    auto s = t.ok("accounts_list");
    EXPECT_TRUE(s["active"].is_null());
    // Equality with the four known fields also shows that "skin" was dropped on reading.
    EXPECT_EQ(s["accounts"][0], account("offline:x", "offline", "x", "u"));
}

// Unlike a file that does not parse, one that cannot be read is reported and not treated as empty.
// Adding fails as well, since writing a new list would destroy accounts that were never loaded.
TEST(AccountStore, UnreadableFileIsAnError) {
    TestApp t;
    fs::create_directories(t.data_dir());
    write_text(accounts_file(t), "\xff\xfe not utf-8");
    EXPECT_EQ(t.err("accounts_list"), "stream did not contain valid UTF-8");
    EXPECT_EQ(t.err("account_add_offline", {{"name", "Steve"}}), "stream did not contain valid UTF-8");
    EXPECT_EQ(read_text(accounts_file(t)), "\xff\xfe not utf-8");

    // Root can read a file whatever its permission bits say, so this part would fail under root.
    if (::geteuid() != 0) {
        write_text(accounts_file(t), R"({"active":null,"accounts":[]})");
        fs::permissions(accounts_file(t), fs::perms::none);
        EXPECT_EQ(t.err("accounts_list"), "Permission denied (os error 13)");
        fs::permissions(accounts_file(t), fs::perms::owner_all);
    }
}

// Each add reads the list, changes it and writes it back. If two threads read the same list, the
// later write would erase the other's account and fewer than 8 would remain.
TEST(AccountStore, ConcurrentAddsLoseNothing) {
    TestApp t;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Calls add_account directly: names such as "p0" have two characters and the command
            // would refuse them.
            acc::add_account(t.app(), {"offline:p" + std::to_string(i), acc::AccountKind::Offline, "p" + std::to_string(i),
                                       acc::offline_uuid("p" + std::to_string(i))});
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(t.ok("accounts_list")["accounts"].size(), 8u);
}

TEST(MemoryCredentials, ReadWriteDeleteAndFault) {
    TempHome home;
    auto c = platform::open_credential("dalvo-key:steve");
    EXPECT_THROW(c->get_password(), Error);
    c->set_password("one");
    c->set_password("two");
    // A second handle opened under the same name reads the value, so it lives in the store and not
    // in the handle.
    EXPECT_EQ(platform::open_credential("dalvo-key:steve")->get_password(), "two");
    c->delete_credential();
    EXPECT_THROW(c->get_password(), Error);
    EXPECT_THROW(c->delete_credential(), Error);
    // The fault also reaches the handle opened before it was set, and its text becomes the Error's
    // message.
    platform::set_memory_credentials_fault("store is locked");
    try {
        c->set_password("x");
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "store is locked");
    }
    platform::set_memory_credentials_fault(std::nullopt);
}

TEST(LaunchSession, OfflineAndNoAccount) {
    TestApp t;
    try {
        acc::resolve_session(t.app());
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Спершу додай акаунт");
    }
    // An active id that names no account.
    write_store(t, {{"active", "offline:gone"}, {"accounts", {account("offline:alex", "offline", "Alex", acc::offline_uuid("Alex"))}}});
    // An active id without a matching account is an error. The resolve does not fall back to Alex,
    // who is in the list.
    EXPECT_THROW(acc::resolve_session(t.app()), Error);

    t.ok("account_add_offline", {{"name", "Alex"}});
    auto s = acc::resolve_session(t.app());
    EXPECT_EQ(s.name, "Alex");
    EXPECT_EQ(s.uuid, uuid_simple(acc::offline_uuid("Alex")));
    // An offline account has no secret to exchange, so the session carries a fixed token.
    EXPECT_EQ(s.access_token, "0");
    EXPECT_EQ(s.user_type, "legacy");
    EXPECT_FALSE(s.ely);
}
