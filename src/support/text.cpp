/*
 * Works on UTF-8 held in byte strings: checking and repairing it, converting it to code points and
 * back, and cutting, trimming, splitting, lower-casing and percent-encoding it, plus turning HTTP
 * status codes into text. One strict sequence check underlies both validation and repair, and
 * decoding to code points runs the repair first, so malformed input becomes U+FFFD instead of
 * failing. Trimming and splitting at white space go through code points and back, so they repair
 * their input as well. The remaining helpers work on bytes or hand the text to ICU. No call
 * depends on an earlier one.
 */
#include "support/text.hpp"

#include <unicode/uchar.h>
#include <cstdint>
#include <cstring>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace dalvo {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
    // Plain char may be signed, so bytes are widened as unsigned; otherwise 0xC2 would compare as
    // a negative number.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = s.size() - i;
    // Takes an absolute index into s, not an offset from i, and answers false past the end.
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could only start an overlong form of an ASCII character, so two-byte leads
    // begin at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && cont(i + 1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        unsigned char c1 = b(i + 1);
        // After 0xE0 a smaller second byte would encode a value below 0x800, which has a shorter
        // form.
        if (c == 0xE0 && c1 < 0xA0) return 0;
        // 0xED followed by 0xA0 or more would be a surrogate, U+D800 to U+DFFF, which UTF-8 does
        // not allow.
        if (c == 0xED && c1 > 0x9F) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        unsigned char c1 = b(i + 1);
        // The same overlong rule for four bytes: the value must be at least 0x10000.
        if (c == 0xF0 && c1 < 0x90) return 0;
        // Anything higher lies beyond U+10FFFF, the last code point.
        if (c == 0xF4 && c1 > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// How many bytes of an invalid sequence one U+FFFD stands for (the maximal-subpart rule).
std::size_t invalid_len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t need = 0;
    // Range allowed for the second byte only; some leads narrow it below, with the same limits as
    // in utf8_seq. Later bytes need only be continuation bytes.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 1;
    // Counts the lead and the bytes that could still have continued it. E2 82 41 gives 2, so one
    // U+FFFD is written and the 41 is kept as "A". ED A0 80 gives 1, because A0 is above the limit
    // of 9F; the two bytes left then count as one each, three marks in all.
    std::size_t k = 1;
    for (; k <= need && i + k < s.size(); ++k) {
        unsigned char x = b(i + k);
        if (k == 1 ? (x < lo || x > hi) : ((x & 0xC0) != 0x80)) break;
    }
    return k;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Plain ASCII, the bulk of most texts, is passed over eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            // memcpy reads the word at any alignment. Byte order does not matter, as the mask
            // tests the top bit of every byte.
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        // The word loop may have consumed the last byte, and utf8_seq needs a byte to read at i.
        if (i == s.size()) break;
        std::size_t n = utf8_seq(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_seq(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // At least 1, so the loop moves on whatever the input.
            i += invalid_len(s, i);
        }
    }
    return out;
}

std::string cut_text(std::string_view s, std::size_t max_chars) {
    if (max_chars == 0) return {};
    std::size_t chars = 0, keep = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a sequence
        // Remembers where character number max_chars starts, since that one gives way to the
        // ellipsis if the text proves too long. With "abcd" and 3, keep becomes 2, the fourth
        // character exceeds the limit and the result is "ab…"; "abc" comes back whole.
        if (chars == max_chars - 1) keep = i;
        if (++chars > max_chars) return std::string(s.substr(0, keep)) + "…";
    }
    return std::string(s);
}

std::string http_status_text(int code) {
    // Stays null for a code not listed, which still gets its number in the result: 299 gives "299
    // <unknown status code>".
    const char* r = nullptr;
    switch (code) {
        case 100: r = "Continue"; break;
        case 101: r = "Switching Protocols"; break;
        case 102: r = "Processing"; break;
        case 200: r = "OK"; break;
        case 201: r = "Created"; break;
        case 202: r = "Accepted"; break;
        case 203: r = "Non Authoritative Information"; break;
        case 204: r = "No Content"; break;
        case 205: r = "Reset Content"; break;
        case 206: r = "Partial Content"; break;
        case 207: r = "Multi-Status"; break;
        case 208: r = "Already Reported"; break;
        case 226: r = "IM Used"; break;
        case 300: r = "Multiple Choices"; break;
        case 301: r = "Moved Permanently"; break;
        case 302: r = "Found"; break;
        case 303: r = "See Other"; break;
        case 304: r = "Not Modified"; break;
        case 305: r = "Use Proxy"; break;
        case 307: r = "Temporary Redirect"; break;
        case 308: r = "Permanent Redirect"; break;
        case 400: r = "Bad Request"; break;
        case 401: r = "Unauthorized"; break;
        case 402: r = "Payment Required"; break;
        case 403: r = "Forbidden"; break;
        case 404: r = "Not Found"; break;
        case 405: r = "Method Not Allowed"; break;
        case 406: r = "Not Acceptable"; break;
        case 407: r = "Proxy Authentication Required"; break;
        case 408: r = "Request Timeout"; break;
        case 409: r = "Conflict"; break;
        case 410: r = "Gone"; break;
        case 411: r = "Length Required"; break;
        case 412: r = "Precondition Failed"; break;
        case 413: r = "Payload Too Large"; break;
        case 414: r = "URI Too Long"; break;
        case 415: r = "Unsupported Media Type"; break;
        case 416: r = "Range Not Satisfiable"; break;
        case 417: r = "Expectation Failed"; break;
        case 418: r = "I'm a teapot"; break;
        case 421: r = "Misdirected Request"; break;
        case 422: r = "Unprocessable Entity"; break;
        case 423: r = "Locked"; break;
        case 424: r = "Failed Dependency"; break;
        case 426: r = "Upgrade Required"; break;
        case 428: r = "Precondition Required"; break;
        case 429: r = "Too Many Requests"; break;
        case 431: r = "Request Header Fields Too Large"; break;
        case 451: r = "Unavailable For Legal Reasons"; break;
        case 500: r = "Internal Server Error"; break;
        case 501: r = "Not Implemented"; break;
        case 502: r = "Bad Gateway"; break;
        case 503: r = "Service Unavailable"; break;
        case 504: r = "Gateway Timeout"; break;
        case 505: r = "HTTP Version Not Supported"; break;
        case 506: r = "Variant Also Negotiates"; break;
        case 507: r = "Insufficient Storage"; break;
        case 508: r = "Loop Detected"; break;
        case 510: r = "Not Extended"; break;
        case 511: r = "Network Authentication Required"; break;
        default: break;
    }
    if (!r) return std::to_string(code) + " <unknown status code>";
    return std::to_string(code) + " " + r;
}

std::u32string to_u32(std::string_view utf8) {
    // After the repair every lead byte has its full set of continuation bytes, so the loop below
    // picks the length from the lead alone and reads ahead without bounds checks.
    std::string clean = lossy_utf8(utf8);
    std::u32string out;
    for (std::size_t i = 0; i < clean.size();) {
        auto c = static_cast<unsigned char>(clean[i]);
        char32_t cp;
        std::size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if (c < 0xE0) { cp = c & 0x1F; n = 2; }
        else if (c < 0xF0) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else if (c < 0x800) {
            // The lead byte carries the length mark and the top bits, the following bytes six bits
            // each; this undoes the decoding in to_u32.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The number mask takes in all numeric categories, not just decimal digits, so "½" and Roman
// numeral signs count too.
bool is_alphanumeric(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GENERAL_CATEGORY_MASK) & U_GC_N_MASK; }

bool is_whitespace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string trim(std::string_view s) {
    std::u32string u = to_u32(s);
    std::size_t b = 0, e = u.size();
    while (b < e && is_whitespace(u[b])) ++b;
    while (e > b && is_whitespace(u[e - 1])) --e;
    // For text that is all white space b meets e, and the result is empty.
    return to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string to_lower_unicode(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result the same on every machine; under a Turkish default locale
    // "I" would become a dotless "ı".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Bytes of multi-byte characters fall outside A to Z, so UTF-8 text stays intact and keeps its
// length.
std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// substr shortens the count when s is the shorter one, so no length check is needed here.
// ends_with does need it, as the subtraction would wrap round and substr would throw. An empty p
// matches in both.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the last byte so that the end closes the final piece. Empty pieces are
    // kept: "a,,b" gives three, "a," gives two, and an empty s gives one empty piece.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::vector<std::string> split_whitespace(std::string_view s) {
    std::vector<std::string> out;
    std::u32string cur;
    for (char32_t c : to_u32(s)) {
        if (is_whitespace(c)) {
            // Nothing has been gathered at leading white space or inside a run of it, so no empty
            // piece is added.
            if (!cur.empty()) out.push_back(to_utf8(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // The last piece has no white space after it to close it.
    if (!cur.empty()) out.push_back(to_utf8(cur));
    return out;
}

std::string url_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 as an index into hex. Encoding goes byte by
    // byte: a space becomes %20, "/" becomes %2F and "é" becomes %C3%A9.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~')
            out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace dalvo
