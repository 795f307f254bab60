#include "discord/state.hpp"

namespace dalvo::discord {

void run_discord_presence(PresenceChannel::Receiver rx) {
    PresenceMessage msg;
    for (;;) {
        auto st = rx.recv(msg, std::chrono::seconds(15));
        if (st == PresenceChannel::Receiver::Status::Closed) return;
    }
}

}  // namespace dalvo::discord
