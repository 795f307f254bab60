#pragma once
// JSON values of the core. Records keep their field order (ordered_json); objects that stand for maps
// are put in ascending byte order with sort_keys() before they leave the program.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dalvo {

using Json = nlohmann::ordered_json;

// Why a strict read refused a text (for messages and tests).
enum class JsonFault { None, Bom, NotUtf8, Syntax, DuplicateKey, TooDeep, TooManyValues };

// Arrays and objects nested deeper than this make a text unparsable: a deeper value could not be copied
// or written out without running out of stack.
inline constexpr std::size_t kMaxJsonDepth = 512;
// A text holding more values than this (every scalar, array and object counts) is unparsable too. Each
// value takes tens of bytes once built while "[]," takes three in the text, so without a count a
// capped reply of empty arrays would cost many times its size. The largest real documents (version
// lists, asset indexes, pack indexes) hold well under a tenth of this.
inline constexpr std::size_t kMaxJsonValues = 1000000;

struct StrictParse {
    std::optional<Json> value;
    JsonFault fault = JsonFault::None;
    std::string message;
};

// Strict reading of a stored document: a byte-order mark, bytes that are not UTF-8, a repeated key in
// any object, or anything but white space after the value make the text unreadable.
StrictParse parse_strict(std::string_view text);

// Lenient reading: what nlohmann accepts (duplicates: last wins), but never throws.
std::optional<Json> parse_lenient(std::string_view text);
// Lenient reading that fails with the reader's text (std::runtime_error), for callers that pass it on.
Json parse_or_throw(std::string_view text);

// Every text from outside (HTTP answers, stores, the page's messages, other programs' files) is read
// through the three functions above; each refuses nesting deeper than kMaxJsonDepth, or more values than
// kMaxJsonValues, as unparsable.

// Two-space pretty form, ": " between name and value, "[]"/"{}" for empty containers, no trailing newline.
// Strings that are not valid UTF-8 are written with U+FFFD in place of the bad bytes.
std::string pretty(const Json& j);
std::string compact(const Json& j);

// Puts the members of an object (and, with deep, of every nested object) in ascending byte order.
Json sort_keys(Json j, bool deep = false);

// Typed look-ups that never throw.
std::optional<std::string> get_string(const Json& obj, std::string_view key);
// The text, or null when there is none.
inline Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
std::optional<bool> get_bool(const Json& obj, std::string_view key);
std::optional<std::uint64_t> get_u64(const Json& obj, std::string_view key);  // whole non-negative integers only
std::optional<std::int64_t> get_i64(const Json& obj, std::string_view key);
// The member of an object, or a null value when either is missing.
const Json& get_member(const Json& obj, std::string_view key);

}  // namespace dalvo
