#pragma once
// A player with a Microsoft account (through the loopback Microsoft chain), the maker's two origins and
// Mojang's session service as loopback TLS servers: what the identity proof needs.
#include <gtest/gtest.h>

#include "accounts/accounts.hpp"
#include "accounts/fake_services.hpp"
#include "accounts/session.hpp"
#include "dalvo/maker_fakes.hpp"
#include "support/harness.hpp"

namespace dalvo::test {

inline const std::string kPlayerId = "0123456789abcdef0123456789abcdef";
inline const std::string kGameToken = "mc-secret-token";
inline const std::string kJoin = "/session/minecraft/join";

struct IdentityFixture {
    TestApp t;
    FakeServices ms;
    FakeOrigin site{"dalvo_site"};
    FakeOrigin auth{"dalvo_auth"};
    FakeOrigin mojang{"mojang_session"};

    IdentityFixture() {
        ms.xbox_ok("Steve", kPlayerId, kGameToken);
        ms.reply("/consumers/oauth2/v2.0/token",
                 {{"token_type", "Bearer"}, {"access_token", "ms-access"}, {"refresh_token", "refresh-2"}});
        accounts::add_account(t.app(), {"ms:" + kPlayerId, accounts::AccountKind::Microsoft, "Steve",
                                        accounts::format_uuid(kPlayerId)});
        platform::open_credential(kPlayerId)->set_password("refresh-1");
        mojang.reply_text(kJoin, "", 204, "text/plain");
    }

    void offline_active() { t.ok("account_add_offline", {{"name", "Alex_1"}}); }
    // The Mojang join that the proof sent for a challenge.
    void expect_join(const std::string& server_id) {
        auto seen = mojang.seen(kJoin);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().method, "POST");
        EXPECT_EQ(seen.back().body, "{\"accessToken\":\"" + kGameToken + "\",\"selectedProfile\":\"" + kPlayerId +
                                        "\",\"serverId\":\"" + server_id + "\"}");
        EXPECT_EQ(seen.back().header("Content-Type"), "application/json");
        EXPECT_EQ(seen.back().header("User-Agent"), "DalvoLauncher/2.0");
    }
    std::size_t outside_requests() const {
        return site.server.requests().size() + auth.server.requests().size() + mojang.server.requests().size();
    }
};

}  // namespace dalvo::test
