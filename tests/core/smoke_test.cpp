/*
 * Checks that a new app's settings_get reports the theme minecraft.
 */
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

TEST(Smoke, SettingsRoundTrip) {
    TestApp t;
    auto s = t.ok("settings_get");
    EXPECT_EQ(s["theme"], "minecraft");
}
