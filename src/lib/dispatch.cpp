/*
 * Carries a named command with JSON arguments to its handler and brings the outcome back through a
 * reply callback. The arguments are checked against the command's declared list first, so a
 * handler reads values whose types are already known. Depending on its mode, a command runs on the
 * calling thread or as an App task. Errors thrown by a handler become the text of a failed
 * outcome. The table's methods take no lock and running tasks point into it, so commands have to
 * be registered before dispatching begins.
 */
#include "lib/dispatch.hpp"

#include <future>

namespace dalvo {

namespace {

// The JSON reader's words for what it found, as in "invalid type: integer `5`, expected a string".
std::string unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        // dump() supplies the quotation marks and escapes, as in: string "abc". Lists and objects
        // are named without their content, which keeps the message short.
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

const char* expected(Kind k) {
    switch (k) {
        case Kind::Text: return "a string";
        case Kind::U32: return "u32";
        case Kind::U64: return "u64";
        case Kind::Bool: return "a boolean";
        case Kind::List:
        case Kind::TextList: return "a sequence";
        case Kind::Object: return "a map";
        case Kind::Any: return "any valid JSON value";
    }
    return "a value";
}

// Tells a wrong range from a wrong type. For U32, 4294967296 is an "invalid value", while 5.0 is
// an "invalid type", because the parser stores it as floating point even though it is whole.
std::optional<std::string> check_number(const Json& v, Kind k) {
    std::uint64_t max = k == Kind::U32 ? 0xFFFFFFFFull : UINT64_MAX;
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > max) return "invalid value: " + unexpected(v) + ", expected " + expected(k);
        return std::nullopt;
    }
    // Reached by integers stored as signed, which covers negative ones from the parser and also
    // those set from a signed C++ integer.
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // The sign is tested before the cast, since -1 would turn into the largest 64-bit number
        // and pass as a U64.
        if (i < 0 || static_cast<std::uint64_t>(i) > max) return "invalid value: " + unexpected(v) + ", expected " + expected(k);
        return std::nullopt;
    }
    return "invalid type: " + unexpected(v) + ", expected " + expected(k);
}

std::optional<std::string> check_kind(const Json& v, Kind k) {
    switch (k) {
        case Kind::Any: return std::nullopt;
        case Kind::Text:
            if (v.is_string()) return std::nullopt;
            break;
        case Kind::Bool:
            if (v.is_boolean()) return std::nullopt;
            break;
        case Kind::U32:
        case Kind::U64: return check_number(v, k);
        case Kind::List:
            if (v.is_array()) return std::nullopt;
            break;
        case Kind::TextList:
            if (v.is_array()) {
                // The first element that is no text is reported in place of the list: ["a", 5]
                // gives "invalid type: integer `5`, expected a string". An empty list passes.
                for (auto& e : v)
                    if (!e.is_string()) return "invalid type: " + unexpected(e) + ", expected a string";
                return std::nullopt;
            }
            break;
        case Kind::Object:
            if (v.is_object()) return std::nullopt;
            break;
    }
    return "invalid type: " + unexpected(v) + ", expected " + expected(k);
}

std::string arg_error(const std::string& key, const std::string& cmd, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + detail;
}

// An id that can name an instance's folder; the handler answers any other with its own text.
bool instance_id_like(const std::string& id) {
    // The length 4 is given explicitly so that the NUL at the end belongs to the forbidden set; a
    // plain literal would stop before it. Forbidding the dot also excludes "." and "..".
    return !id.empty() && id.find_first_of(std::string_view("/\\.\0", 4)) == std::string::npos;
}

// What a writing command holds: the game folder, and the instance its row names.
std::vector<WorkTarget> write_targets(const Command& cmd, const Args& args) {
    std::vector<WorkTarget> targets{WorkTarget::game_dir()};
    if (cmd.writes.instance_arg.empty()) return targets;
    // A missing or unsuitable id does not stop the command: it then holds the game folder alone,
    // and the handler decides what to answer.
    if (auto id = args.opt_text(cmd.writes.instance_arg); id && instance_id_like(*id))
        targets.push_back(WorkTarget::instance(*id));
    return targets;
}

void run_handler(App& app, const Command& cmd, const Json& raw, const Reply& reply) {
    Json decoded;
    // A command with bad arguments is answered here, before any work is entered in the ledger and
    // without running the handler.
    if (auto err = decode_args(cmd, raw, decoded)) {
        reply(Outcome{false, nullptr, *err});
        return;
    }
    Args args(std::move(decoded));
    Call call{app, cmd.name, args};
    Outcome out;
    try {
        // Declared inside the try block, so the ticket is destroyed before the reply goes out,
        // also when the handler throws. A failure of begin() itself becomes an error reply as
        // well.
        WorkLedger::Ticket writing;
        if (cmd.writes.folder) writing = app.work().begin(WorkKind::change, write_targets(cmd, args));
        out.value = cmd.handler(call);
        out.ok = true;
    } catch (const Error& e) {
        out.error = e.what();
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    reply(std::move(out));
}

}  // namespace

// Copies only the declared keys, so extra ones in the message are ignored, and arguments that are
// no object count as having no keys. The first error ends the check and leaves decoded partly
// filled, so it must not be used then.
std::optional<std::string> decode_args(const Command& cmd, const Json& raw, Json& decoded) {
    decoded = Json::object();
    for (const auto& spec : cmd.args) {
        const Json* v = nullptr;
        if (raw.is_object()) {
            auto it = raw.find(spec.key);
            if (it != raw.end()) v = &*it;
        }
        if (!v) {
            // The key stays out of decoded, and the opt_ getters report it as none.
            if (spec.optional) continue;
            // A required JSON value may be absent only as an error; there is no default to put in.
            return arg_error(spec.key, cmd.name, "command " + cmd.name + " missing required key " + spec.key);
        }
        // Null for an optional argument is treated as absent, except that Kind::Any keeps it as a
        // value. For a required argument of another kind it goes on to check_kind, which reports
        // "invalid type: null".
        if (v->is_null()) {
            if (spec.optional || spec.kind == Kind::Any) {
                if (spec.kind == Kind::Any) decoded[spec.key] = nullptr;
                continue;
            }
        }
        if (auto err = check_kind(*v, spec.kind)) return arg_error(spec.key, cmd.name, *err);
        decoded[spec.key] = *v;
    }
    return std::nullopt;
}

// Adding a second command under the same name replaces the first.
void CommandTable::add(Command c) {
    std::string name = c.name;
    by_name_[name] = std::move(c);
}

// A command registered with a name outside these lengths would never be found, so a new name must
// fit or the limits must change with it. The returned pointer leads into the table and is held by
// running tasks.
const Command* CommandTable::find(const std::string& name) const {
    // Every command name is 6 to 20 bytes long; anything else is no command.
    if (name.size() < 6 || name.size() > 20) return nullptr;
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (auto& [k, v] : by_name_) out.push_back(k);
    return out;
}

// For required arguments only: at() throws on a missing key, and run_handler turns that into an
// error reply. The same holds for u32, u64 and boolean.
std::string Args::text(const std::string& key) const { return v_.at(key).get<std::string>(); }

std::optional<std::string> Args::opt_text(const std::string& key) const {
    auto it = v_.find(key);
    if (it == v_.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

// The cast loses nothing for an argument declared as U32, whose range was checked during decoding.
// Reading a U64 argument this way would drop its upper bits: 4294967297 would become 1.
std::uint32_t Args::u32(const std::string& key) const { return static_cast<std::uint32_t>(v_.at(key).get<std::uint64_t>()); }

std::optional<std::uint32_t> Args::opt_u32(const std::string& key) const {
    auto it = v_.find(key);
    if (it == v_.end() || it->is_null()) return std::nullopt;
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::uint64_t Args::u64(const std::string& key) const { return v_.at(key).get<std::uint64_t>(); }

std::optional<std::uint64_t> Args::opt_u64(const std::string& key) const {
    auto it = v_.find(key);
    if (it == v_.end() || it->is_null()) return std::nullopt;
    return it->get<std::uint64_t>();
}

bool Args::boolean(const std::string& key) const { return v_.at(key).get<bool>(); }

std::optional<bool> Args::opt_bool(const std::string& key) const {
    auto it = v_.find(key);
    if (it == v_.end() || it->is_null()) return std::nullopt;
    return it->get<bool>();
}

// An absent list and an empty one both come back empty; has() tells them apart. The elements are
// known to be texts only if the argument was declared as a TextList.
std::vector<std::string> Args::texts(const std::string& key) const {
    std::vector<std::string> out;
    auto it = v_.find(key);
    if (it == v_.end() || !it->is_array()) return out;
    for (auto& e : *it) out.push_back(e.get<std::string>());
    return out;
}

const Json& Args::json(const std::string& key) const {
    // Static, so that a reference can be returned for an absent key. Any other result refers into
    // this Args object and lasts no longer than it does.
    static const Json null_value = nullptr;
    auto it = v_.find(key);
    if (it == v_.end()) return null_value;
    return *it;
}

bool Args::has(const std::string& key) const {
    auto it = v_.find(key);
    // An argument of Kind::Any that was sent as null is in the map but counts as not given here.
    return it != v_.end() && !it->is_null();
}

// False means that no such command exists and that reply was not called. True means for a
// synchronous command that it has already run, and for an asynchronous one only that its task was
// started.
bool dispatch_command(App& app, const std::string& name, const Json& args, Reply reply) {
    const Command* cmd = app.commands().find(name);
    if (!cmd) return false;
    if (cmd->mode == Mode::Sync) {
        run_handler(app, *cmd, args, reply);
    } else {
        // The arguments are copied because the caller's object may be gone when the task runs. The
        // references to the app and the command hold, since the App waits for its tasks before its
        // members are destroyed.
        app.spawn([&app, cmd, args, reply = std::move(reply)] { run_handler(app, *cmd, args, reply); });
    }
    return true;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
    auto msg = parse_lenient(text);
    if (!msg || !msg->is_object()) return std::nullopt;
    auto kind = get_string(*msg, "kind");
    auto name = get_string(*msg, "name");
    if (!kind || !name) return std::nullopt;
    BridgeMessage m{*kind, *name, Json::object()};
    // The arguments are taken over in whatever shape they came; decode_args deals with those that
    // are no object. A message without any gets an empty object.
    if (auto it = msg->find("args"); it != msg->end()) m.args = std::move(*it);
    return m;
}

std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

std::string arg_error_text(const std::string& key, const std::string& cmd, const std::string& detail) {
    return arg_error(key, cmd, detail);
}

std::string found_text(const Json& v) { return unexpected(v); }

Outcome call_command(App& app, const std::string& name, const Json& args) {
    // The promise is shared because std::promise cannot be copied, and the callback that owns it
    // may be copied and may outlive this function's own handle.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto fut = promise->get_future();
    bool handled = dispatch_command(app, name, args, [promise](Outcome o) { promise->set_value(std::move(o)); });
    // Returns before the wait, as an unknown command never fulfils the promise. Otherwise get()
    // blocks until the reply arrives, so an asynchronous command holds up the calling thread too.
    if (!handled) return Outcome{false, nullptr, not_found_text(name)};
    return fut.get();
}

}  // namespace dalvo
