#pragma once
// The command table and dispatcher. Every command of the page is one entry: name, mode, the argument
// keys with their kinds, the handler, and whether it writes under the game folder. Argument decoding and
// its error texts live here only, and so does the hold of a writing command on the game folder.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"

namespace dalvo {

enum class Mode { Sync, Async };

enum class Kind {
    Text,      // a JSON string
    U32,       // a whole number 0..4294967295
    U64,       // a whole number 0..2^64-1
    Bool,
    List,      // a JSON array of anything
    TextList,  // a JSON array of strings
    Object,    // a JSON object
    Any,       // any JSON value
};

struct ArgSpec {
    std::string key;
    Kind kind = Kind::Text;
    bool optional = false;
};

inline ArgSpec arg(std::string key, Kind kind = Kind::Text) { return {std::move(key), kind, false}; }
inline ArgSpec opt(std::string key, Kind kind = Kind::Text) { return {std::move(key), kind, true}; }

// Decoded arguments: only keys of the command's spec, already checked against their kinds.
class Args {
public:
    explicit Args(Json values) : v_(std::move(values)) {}
    std::string text(const std::string& key) const;
    std::optional<std::string> opt_text(const std::string& key) const;
    std::uint32_t u32(const std::string& key) const;
    std::optional<std::uint32_t> opt_u32(const std::string& key) const;
    std::uint64_t u64(const std::string& key) const;
    std::optional<std::uint64_t> opt_u64(const std::string& key) const;
    bool boolean(const std::string& key) const;
    std::optional<bool> opt_bool(const std::string& key) const;
    std::vector<std::string> texts(const std::string& key) const;
    // Any, List and Object kinds; null when an optional one is none.
    const Json& json(const std::string& key) const;
    bool has(const std::string& key) const;  // present and not null

private:
    Json v_;
};

struct Call {
    App& app;
    const std::string& name;
    const Args& args;
};

using Handler = std::function<Json(Call&)>;

// What a command writes under the game folder. The dispatcher holds the folder (and the instance the
// named argument gives) in the ledger as a quick change while the handler runs: the command is refused
// while a move or a clean has the folder, or while the instance exports, and a move, a clean or an
// export waits for it. Work that takes a ticket of its own (a launch, an install) is not marked.
struct FolderWrite {
    bool folder = false;
    std::string instance_arg;  // the argument naming the instance whose content it changes; empty: none
};
inline FolderWrite writes_folder() { return {true, {}}; }
inline FolderWrite writes_instance(std::string arg) { return {true, std::move(arg)}; }

struct Command {
    std::string name;
    Mode mode = Mode::Sync;
    std::vector<ArgSpec> args;
    Handler handler;
    FolderWrite writes{};
};

struct Outcome {
    bool ok = false;
    Json value;         // the result when ok
    std::string error;  // the error text otherwise
};

using Reply = std::function<void(Outcome)>;

class CommandTable {
public:
    void add(Command c);
    const Command* find(const std::string& name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, Command> by_name_;
};

// Decodes the arguments of a call as the command's spec asks, or gives the argument error text.
std::optional<std::string> decode_args(const Command& cmd, const Json& raw, Json& decoded);

// Routes one call. Returns false (not handled) when no command has that name; the shell then answers
// "Command <name> not found". Otherwise the reply is called exactly once: before return for a
// synchronous command, from the task for an asynchronous one.
bool dispatch_command(App& app, const std::string& name, const Json& args, Reply reply);

// Dispatches and waits for the reply, answering unknown names with the shell's not-found text.
Outcome call_command(App& app, const std::string& name, const Json& args);

std::string not_found_text(const std::string& name);

// The argument-error text "invalid args `key` for command `cmd`: detail", for handlers that decode a
// nested value themselves, and the JSON reader's words for a value it found ("integer `5`", "map", ...).
std::string arg_error_text(const std::string& key, const std::string& cmd, const std::string& detail);
std::string found_text(const Json& v);

// One message of the page's bridge as the page sends it, {"kind", "name", "args"}; none when the text is
// not such a message (not JSON, nested too deep, no text kind or name). Missing args read as {}.
struct BridgeMessage {
    std::string kind;
    std::string name;
    Json args;
};
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

}  // namespace dalvo
