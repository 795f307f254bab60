// Link keys against a real Secret Service. Runs only under tests/tools/with_keyring.sh (its own ctest
// entry), which starts a private gnome-keyring; anywhere else it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "accounts/session.hpp"
#include "dalvo/launch_link.hpp"
#include "maker_fakes.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

TEST(LinkSecretService, LinkListUnlink) {
    if (!std::getenv("DALVO_SECRET_SERVICE_TEST")) GTEST_SKIP() << "runs only against the private keyring";
    TestApp t;
    platform::use_memory_credentials(false);
    // The switch is global, so the guard puts the memory store back on every way out, including
    // the skip below.
    struct Restore {
        ~Restore() { platform::use_memory_credentials(true); }
    } restore;
    // A full write and delete, so that a keyring which cannot store anything leads to a skip
    // rather than a failure.
    try {
        auto probe = platform::open_credential("dalvo-probe");
        probe->set_password("probe");
        probe->delete_credential();
    } catch (const Error& e) {
        GTEST_SKIP() << "no Secret Service answers: " << e.what();
    }

    FakeOrigin auth("dalvo_auth");
    // The snowman checks that a non-ASCII key survives the round trip. The server's spelling
    // "Steve" is the one kept, though "steve" was typed.
    auth.reply("/api/launcher/link", {{"key", "keyring-key ☃"}, {"name", "Steve"}});
    auth.reply("/api/launcher/status", {{"ok", true}});
    auth.reply("/api/launcher/unlink", {{"ok", true}});

    EXPECT_EQ(t.ok("dalvo_link", {{"name", "steve"}, {"password", "pw"}}), Json({{"name", "Steve"}}));
    // Lookup ignores case.
    EXPECT_EQ(link::read_link_key("STEVE"), "keyring-key ☃");
    EXPECT_EQ(t.ok("dalvo_links"), Json::parse(R"([{"name":"Steve"}])"));
    EXPECT_EQ(auth.bodies("/api/launcher/status").size(), 1u);
    // The key belongs in the keyring only, not in the plain list on disk.
    EXPECT_EQ(read_text(t.data_dir() / "dalvo-links.json").find("keyring-key"), std::string::npos);

    EXPECT_EQ(t.ok("dalvo_unlink", {{"name", " Steve "}}), Json(nullptr));
    EXPECT_EQ(link::read_link_key("steve"), std::nullopt);
    // Asks the store directly, under the lower-case name, to show that the key itself is gone and
    // not just its list entry.
    EXPECT_THROW(platform::open_credential("dalvo-key:steve")->get_password(), platform::NoCredential);
    EXPECT_EQ(t.ok("dalvo_links"), Json::array());
}
