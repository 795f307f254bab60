// The credential store against a real Secret Service. Runs only under tests/tools/with_keyring.sh
// (its own ctest entry), which starts a private gnome-keyring; anywhere else it is skipped, so a test
// run never writes into the user's own keyring.
#include <cstdlib>

#include "accounts/accounts.hpp"
#include "accounts/session.hpp"
#include "platform/platform.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

TEST(SecretService, EntriesRoundTripAndAccountRemoval) {
    if (!std::getenv("DALVO_SECRET_SERVICE_TEST")) GTEST_SKIP() << "runs only against the private keyring";
    TestApp t;
    platform::use_memory_credentials(false);
    struct Restore {
        ~Restore() { platform::use_memory_credentials(true); }
    } restore;

    auto probe = platform::open_credential("dalvo-probe");
    try {
        probe->set_password("probe");
    } catch (const Error& e) {
        GTEST_SKIP() << "no Secret Service answers: " << e.what();
    }
    probe->delete_credential();

    auto c = platform::open_credential("dalvo-key:steve");
    EXPECT_THROW(c->get_password(), Error);
    c->set_password("key-one");
    c->set_password("key-two ☃");  // replaced, not duplicated; UTF-8 kept
    EXPECT_EQ(platform::open_credential("dalvo-key:steve")->get_password(), "key-two ☃");
    // Entries are told apart by the user name.
    platform::open_credential("social-session")->set_password("session");
    EXPECT_EQ(platform::open_credential("dalvo-key:steve")->get_password(), "key-two ☃");
    c->delete_credential();
    EXPECT_THROW(c->get_password(), Error);
    EXPECT_EQ(platform::open_credential("social-session")->get_password(), "session");
    platform::open_credential("social-session")->delete_credential();

    // Removing a Microsoft account deletes its refresh token from the keyring.
    fs::create_directories(t.data_dir());
    write_text(t.data_dir() / "accounts.json",
               R"({"active":"ms:0123456789abcdef0123456789abcdef","accounts":[{"id":"ms:0123456789abcdef0123456789abcdef",)"
               R"("kind":"microsoft","name":"P","uuid":"01234567-89ab-cdef-0123-456789abcdef"}]})");
    platform::open_credential("0123456789abcdef0123456789abcdef")->set_password("refresh");
    t.ok("account_remove", {{"id", "ms:0123456789abcdef0123456789abcdef"}});
    EXPECT_THROW(platform::open_credential("0123456789abcdef0123456789abcdef")->get_password(), Error);
}

// Its own ctest entry runs this with a session bus address where nothing listens.
TEST(NoSecretService, FailsWithTheStoreTextAndWritesNoFile) {
    if (!std::getenv("DALVO_NO_SECRET_SERVICE_TEST")) GTEST_SKIP() << "runs only without a session bus";
    TestApp t;
    platform::use_memory_credentials(false);
    struct Restore {
        ~Restore() { platform::use_memory_credentials(true); }
    } restore;
    auto c = platform::open_credential("social-session");
    try {
        c->set_password("secret-value");
        FAIL() << "stored without a Secret Service";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()), "");
        EXPECT_EQ(std::string(e.what()).find("secret-value"), std::string::npos);
    }
    EXPECT_THROW(c->get_password(), Error);
    // Nothing went to a plain file instead.
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(t.home()))
        if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, 0u);
}
