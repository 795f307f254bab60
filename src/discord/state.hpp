#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/channel.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::discord {

// What the page asks Discord to show.
struct Presence {
    std::string details;
    std::string state;
    std::int64_t start = 0;  // Unix seconds; 0: no elapsed-time counter
    std::string small;       // asset key of the small picture; empty: none
    std::string small_text;
    std::optional<std::array<std::int32_t, 2>> party;  // [online, max]
    bool operator==(const Presence&) const = default;
};

// A presence for Discord, or none to clear it.
using PresenceMessage = std::optional<Presence>;
using PresenceChannel = Channel<PresenceMessage>;

struct PresenceOptions {
    std::chrono::milliseconds wake{15000};  // longest wait for a message before the next attempt
    std::chrono::milliseconds io{5000};     // each read or write on Discord's socket
};

struct Discord {
    std::mutex mutex;
    std::unique_ptr<PresenceChannel::Sender> sender;

    Discord() = default;
    Discord(const Discord&) = delete;
    Discord& operator=(const Discord&) = delete;
    // Closes the channel, interrupts any wait on the socket and waits for the thread to end.
    ~Discord();

    // Starts the "discord-rpc" thread on the receiving end; false when the thread cannot start.
    bool start(PresenceChannel::Receiver rx, PresenceOptions options = {});

private:
    void stop();
    std::thread thread_;
    int stop_read_ = -1;
    int stop_write_ = -1;
};

// Body of the "discord-rpc" thread: keeps Discord's presence in step with the messages until every
// sending end is gone. A readable or closed stop_fd ends any wait on Discord's socket at once.
void run_discord_presence(PresenceChannel::Receiver rx, PresenceOptions options = {}, int stop_fd = -1);

// Decodes the page's presence argument: null or an empty details give none. Fails with the command
// layer's argument-error text for `discord_set`.
PresenceMessage decode_presence(const Json& v);

// The activity object that Discord shows for a presence, keys in ascending order.
Json activity_json(const Presence& p);

// Discord's sockets in the order they are tried.
std::vector<std::filesystem::path> ipc_socket_paths();

void register_discord_commands(CommandTable& t);

}  // namespace dalvo::discord
