#pragma once
#include <memory>
#include <mutex>

#include "support/channel.hpp"
#include "support/json.hpp"

namespace dalvo::discord {

// A presence for Discord, or none (null) to clear it.
using PresenceMessage = Json;
using PresenceChannel = Channel<PresenceMessage>;

struct Discord {
    std::mutex mutex;
    std::unique_ptr<PresenceChannel::Sender> sender;
};

// Body of the "discord-rpc" thread: keeps Discord's presence in step with the messages until every
// sending end is gone.
void run_discord_presence(PresenceChannel::Receiver rx);

}  // namespace dalvo::discord
