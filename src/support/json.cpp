/*
 * Turns text into Json values under limits on nesting, on values and on members per object, and
 * offers helpers that write, order and look up such values. The parse functions share
 * guarded_parse, which sends nlohmann's parse events through a GuardedReader; the reader checks an
 * event first and then hands it to the library's own tree builder. A callback that returns false
 * ends the parse, and the reader's fault and message then say why. The strict entry also checks
 * the raw bytes beforehand and has repeated keys refused.
 */
#include "support/json.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "support/text.hpp"

namespace dalvo {

namespace {

// Members of one object past this make a text unparsable as well: objects keep their members in order
// and find a key by looking through them, so one huge object would cost time by the square of its size.
// The largest real object (an asset index) holds a few thousand.
constexpr std::size_t kMaxJsonMembers = 20000;

// Builds the value as nlohmann's own parser does, while counting the nesting depth and the values (a
// deeper or fuller text is refused before its value exists) and, when asked, watching every object for
// a repeated key.
class GuardedReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // dom_ builds straight into root by reference, so root must outlive the reader.
    GuardedReader(Json& root, bool watch_duplicates) : dom_(root, false), watch_(watch_duplicates) {}

    // In these callbacks count() stands left of &&, so a value past the limit never reaches dom_.
    bool null() { return count() && dom_.null(); }
    bool boolean(bool v) { return count() && dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return count() && dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return count() && dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return count() && dom_.number_float(v, s); }
    bool string(string_t& v) { return count() && dom_.string(v); }
    bool binary(binary_t& v) { return count() && dom_.binary(v); }
    bool start_object(std::size_t n) {
        if (!count() || !enter()) return false;
        // One entry per open object, innermost last. Arrays push none, so after an inner array
        // closes, key() still finds its own object's entry at the back.
        members_.push_back(0);
        if (watch_) keys_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(string_t& k) {
        // Counts key occurrences, repeated ones too: the 20000th passes, the 20001st is refused.
        if (++members_.back() > kMaxJsonMembers) {
            fault = JsonFault::TooManyValues;
            message = "more than " + std::to_string(kMaxJsonMembers) + " members in one object";
            return false;
        }
        if (watch_ && !keys_.back().insert(k).second) {
            fault = JsonFault::DuplicateKey;
            message = "duplicate key";
            return false;
        }
        return dom_.key(k);
    }
    bool end_object() {
        --depth_;
        members_.pop_back();
        if (watch_) keys_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return count() && enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // Called for errors the parser finds itself, including a number too large for a double such as
    // 1e999. A callback's refusal does not come through here, so its fault is not overwritten.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        fault = JsonFault::Syntax;
        message = e.what();
        return false;
    }

    JsonFault fault = JsonFault::None;
    std::string message;

private:
    // Counts one more value; false (and the text refused) past the limit, before the value is built.
    bool count() {
        // Keys are not counted: {"a":[1,2]} makes four values, the object, the array and two
        // numbers.
        if (++values_ > kMaxJsonValues) {
            fault = JsonFault::TooManyValues;
            message = "more than " + std::to_string(kMaxJsonValues) + " values";
            return false;
        }
        return true;
    }

    bool enter() {
        // [[1]] reaches depth 2; the 512th open level is accepted and the 513th refused.
        if (++depth_ > kMaxJsonDepth) {
            fault = JsonFault::TooDeep;
            message = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    bool watch_;
    std::vector<std::set<std::string>> keys_;
    std::size_t depth_ = 0;
    std::size_t values_ = 0;
    std::vector<std::size_t> members_;
};

// One guarded parse; the value is none when the text was refused (fault and message say why).
StrictParse guarded_parse(std::string_view text, bool watch_duplicates) {
    StrictParse r;
    Json root;
    GuardedReader reader(root, watch_duplicates);
    // The final true demands the end of the input after the value, so "{} x" is refused in lenient
    // reading too.
    bool ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
    if (ok && reader.fault == JsonFault::None && !root.is_discarded()) {
        r.value = std::move(root);
        return r;
    }
    r.fault = reader.fault == JsonFault::None ? JsonFault::Syntax : reader.fault;
    r.message = reader.message.empty() ? "syntax error" : reader.message;
    return r;
}

}  // namespace

StrictParse parse_strict(std::string_view text) {
    StrictParse r;
    // Must be tested here, since nlohmann skips a leading mark silently and the mark is itself
    // valid UTF-8. The casts matter where char is signed: 0xEF would compare as -17.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        r.fault = JsonFault::Bom;
        r.message = "byte-order mark at the start";
        return r;
    }
    if (!is_valid_utf8(text)) {
        r.fault = JsonFault::NotUtf8;
        r.message = "stream did not contain valid UTF-8";
        return r;
    }
    return guarded_parse(text, true);
}

// A repeated key keeps its first position but takes the last value: {"a":1,"b":2,"a":3} gives a=3,
// then b=2.
std::optional<Json> parse_lenient(std::string_view text) { return std::move(guarded_parse(text, false).value); }

Json parse_or_throw(std::string_view text) {
    StrictParse r = guarded_parse(text, false);
    if (!r.value) throw std::runtime_error(r.message);
    return std::move(*r.value);
}

// The replace handler matters: with the library's default, dump throws on a string that is not
// valid UTF-8.
std::string pretty(const Json& j) { return j.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace); }

std::string compact(const Json& j) { return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

Json sort_keys(Json j, bool deep) {
    if (j.is_object()) {
        std::vector<std::pair<std::string, Json>> items;
        for (auto it = j.begin(); it != j.end(); ++it) items.emplace_back(it.key(), deep ? sort_keys(it.value(), true) : it.value());
        // std::string compares bytes as unsigned, so "10" sorts before "9" and "Z" before "a".
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // An ordered object keeps insertion order, so filling an empty one from the sorted list
        // fixes the order.
        Json out = Json::object();
        for (auto& [k, v] : items) out[k] = std::move(v);
        return out;
    }
    // Without deep an array comes back unchanged, even when it holds objects.
    if (deep && j.is_array()) {
        for (auto& v : j) v = sort_keys(std::move(v), true);
    }
    return j;
}

std::optional<std::string> get_string(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

const Json& get_member(const Json& obj, std::string_view key) {
    // Static, so the reference returned for a miss stays valid after the call. A found member is a
    // reference into obj and lives only as long as it does.
    static const Json none;
    if (!obj.is_object()) return none;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? none : *it;
}

std::optional<bool> get_bool(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::uint64_t> get_u64(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // Parsed non-negative integers are stored unsigned; this case takes signed ones, such as a
    // Json built from an int. A float such as 3.0 gives none.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> get_i64(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return std::nullopt;
    // Tested first because is_number_integer() is also true for unsigned values:
    // 9223372036854775808 would otherwise come out negative instead of giving none.
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace dalvo
