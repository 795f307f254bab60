#pragma once
// Server status: the Minecraft Server List Ping over TCP, with the SRV record looked up first over
// DNS-over-HTTPS for a bare host name. Each call opens its own socket and keeps nothing afterwards.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::ping {

struct ServerStatus {
    std::int64_t online = 0;
    std::int64_t max = 0;
    std::string version;
    std::string motd;
    std::optional<std::string> favicon;
    std::uint64_t ping_ms = 0;
    std::int64_t protocol = 0;
    bool forge = false;
};

// {online, max, version, motd, favicon, ping_ms, protocol, forge} in that order.
Json to_json(const ServerStatus& s);

// The values of a status reply by the reading rules; a reply that is not an object gives the defaults.
ServerStatus read_status(const Json& reply);

// The message of the day as plain text: the texts of a chat component, section-sign codes removed, trimmed.
std::string chat_to_plain(const Json& description);
void collect_chat_text(const Json& v, std::string& out);

// The text of a reply that does not parse as JSON.
std::string status_parse_error();

// Appends a VarInt (the value's 32 bits, 7 at a time, least significant group first).
void write_varint(std::string& buf, std::uint32_t value);

// An unsigned 16-bit decimal number, an optional leading "+" allowed.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Time limits of one exchange; tests shorten them.
struct PingLimits {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds io{5000};        // each blocking read or write
    std::chrono::milliseconds exchange{15000};  // everything after the connection, together
};

// The blocking exchange with "host[:port]" (port 25565 by default). Fails with dalvo::Error.
ServerStatus server_list_ping(std::string_view address, const PingLimits& limits = {});

// The SRV step for a bare host: "target:port" from the resolver's first SRV answer, or none.
std::optional<std::string> srv_address(const std::string& host);

// The command's body: trim, SRV step when it applies, then the exchange.
ServerStatus ping_server(std::string_view address, const PingLimits& limits = {});

void register_ping_commands(CommandTable& t);

}  // namespace dalvo::ping
