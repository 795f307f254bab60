#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dalvo {

bool is_valid_utf8(std::string_view s);
// Decodes bytes as UTF-8, putting U+FFFD in place of every invalid sequence (the usual lossy decoding).
std::string lossy_utf8(std::string_view s);

// "400 Bad Request"; "<unknown status code>" for a code without a standard reason phrase.
std::string http_status_text(int code);

// `s` when it holds at most `max_chars` characters (code points), else its first max_chars - 1
// characters followed by "…"; a cut never splits a UTF-8 sequence.
std::string cut_text(std::string_view s, std::size_t max_chars);

std::string trim(std::string_view s);               // Unicode white space at both ends
std::string to_lower_unicode(std::string_view s);   // full Unicode lower-casing (ICU)
std::string to_lower_ascii(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
// The pieces between runs of Unicode white space; none are empty.
std::vector<std::string> split_whitespace(std::string_view s);

// Unicode character classes (ICU), for name rules and slugs.
bool is_alphanumeric(char32_t c);
bool is_whitespace(char32_t c);
std::u32string to_u32(std::string_view utf8);   // lossy
std::string to_utf8(std::u32string_view s);

// Percent-encoding of one URL component (RFC 3986 unreserved characters kept).
std::string url_encode(std::string_view s);

}  // namespace dalvo
