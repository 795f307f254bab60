/*
 * Answers the page's requests from brotli-compressed files held in memory, and requests for local
 * pictures from disk. For a page request, serve decodes the path, tries a fixed list of keys,
 * unpacks the first that works, picks a MIME type and, for HTML, builds a script policy from the
 * set's hashes. For a picture, picture_path turns the address into an absolute path, and
 * serve_picture resolves it, checks it against the scope, reads it and types it by its bytes. Both
 * report through Response, whose body holds the error text while ok is false.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/app.hpp"
#include "support/crypto.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace dalvo::assets {

// The index stores positions in files_, so it is built after the move and stays right only while
// files_ is unchanged. If two files share a path, emplace keeps the first. The set copies neither
// the paths nor the compressed bytes of its files, so that storage must outlive it.
AssetSet::AssetSet(std::vector<Asset> files, std::vector<std::string> script_hashes,
                   std::map<std::string, std::vector<std::string>> page_hashes)
    : files_(std::move(files)), script_hashes_(std::move(script_hashes)) {
    for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(std::string(files_[i].path), i);
    for (auto& [k, v] : page_hashes) page_hashes_.emplace(k, std::move(v));
}

// The pointer leads into files_ and is good only as long as the set itself.
const Asset* AssetSet::find(std::string_view path) const {
    auto it = index_.find(path);
    return it == index_.end() ? nullptr : &files_[it->second];
}

std::optional<std::string> AssetSet::get(std::string_view path) const {
    const Asset* a = find(path);
    if (!a) return std::nullopt;
    return brotli_decompress(a->data, a->size);
}

std::vector<std::string> AssetSet::script_hashes(std::string_view page) const {
    std::vector<std::string> out = script_hashes_;
    auto it = page_hashes_.find(page);
    if (it != page_hashes_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

// Feeds the decoder at most 4096 bytes at a time: 10000 bytes go in as 4096, 4096 and 1808. Empty
// input ends the loop at once and gives none.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    out.reserve(size);
    const std::size_t chunk = 4096;
    unsigned char buf[4096];
    const uint8_t* next_in = data;
    std::size_t avail_in = 0;
    std::size_t offered = 0;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    for (;;) {
        // New input is offered only when the decoder asks for it. When it wants more output room
        // instead, next_in and avail_in must carry over unchanged, or unread input would be lost.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            if (offered >= size) break;  // the stream ends before its end mark
            std::size_t n = std::min(chunk, size - offered);
            next_in = data + offered;
            avail_in = n;
            offered += n;
        }
        uint8_t* next_out = buf;
        std::size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in != 0) break;  // cannot happen
    }
    // Success alone is not enough: bytes left over after the stream's end mark also make the
    // result none.
    bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && offered == size;
    BrotliDecoderDestroyInstance(st);
    if (!ok) return std::nullopt;
    return out;
}

std::string script_hash(std::string_view text) {
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only when an LF follows: "a\r\nb\rc" becomes "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf.push_back(text[i]);
    }
    return "'sha256-" + base64_encode(sha256_raw(lf)) + "'";
}

std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is kept as it is. "%2F" gives 2
        // * 16 + 15 = 47, which is "/". Output is not decoded again: "%2541" ends as "%41".
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex(s[i + 1]), l = hex(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// A known extension wins over the bytes. Without one the signatures are tried, and then any valid
// UTF-8 counts as plain text.
std::string content_type(std::string_view key, std::string_view content) {
    std::string k = to_lower_ascii(key);
    if (ends_with(k, ".html") || ends_with(k, ".htm")) return "text/html";
    if (ends_with(k, ".js") || ends_with(k, ".mjs")) return "text/javascript";
    if (ends_with(k, ".css")) return "text/css";
    if (ends_with(k, ".png")) return "image/png";
    if (ends_with(k, ".webp")) return "image/webp";
    if (ends_with(k, ".jpg") || ends_with(k, ".jpeg")) return "image/jpeg";
    if (ends_with(k, ".gif")) return "image/gif";
    if (ends_with(k, ".svg")) return "image/svg+xml";
    if (ends_with(k, ".ico")) return "image/x-icon";
    if (ends_with(k, ".woff2")) return "font/woff2";
    if (ends_with(k, ".ttf")) return "font/ttf";
    if (ends_with(k, ".json")) return "application/json";
    if (ends_with(k, ".txt")) return "text/plain";
    if (content.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (content.size() >= 12 && content.substr(0, 4) == "RIFF" && content.substr(8, 4) == "WEBP") return "image/webp";
    if (content.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
    if (content.substr(0, 4) == "GIF8") return "image/gif";
    if (is_valid_utf8(content)) return "text/plain";
    return "application/octet-stream";
}

std::string page_policy(std::string_view base_policy, const std::vector<std::string>& hashes) {
    std::vector<std::string> directives;
    for (auto& d : split(base_policy, ';')) {
        std::string t = trim(d);
        if (!t.empty()) directives.push_back(t);
    }
    bool found = false;
    for (auto& d : directives) {
        // The name must match whole or be followed by a space, so that "script-src-elem" is not
        // taken for script-src.
        if (d != "script-src" && !starts_with(d, "script-src ")) continue;
        found = true;
        auto words = split(d, ' ');
        if (std::find(words.begin(), words.end(), "'self'") == words.end()) d += " 'self'";
        for (auto& h : hashes) d += " " + h;
    }
    // Without a script-src, browsers apply default-src to scripts and the hashes would have no
    // place, so the directive is added.
    if (!found) {
        std::string d = "script-src 'self'";
        for (auto& h : hashes) d += " " + h;
        directives.push_back(d);
    }
    std::string out;
    for (auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

Response serve(const AssetSet& set, std::string_view request_path, std::string_view base_policy) {
    std::string_view p = request_path;
    // Only one slash goes, and before decoding, so an encoded "%2F" at the end stays part of the
    // path.
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string path = percent_decode(p);
    if (path.empty()) path = "index.html";
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
    if (key.front() != '/') key.insert(key.begin(), '/');

    Response r;
    // The last candidate makes an unknown path answer with the start page and ok set; the error
    // text below is reached only when "/index.html" itself is missing or damaged.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (auto& c : candidates) {
        if (!set.find(c)) continue;
        auto body = set.get(c);
        if (!body) continue;  // a damaged stream counts as missing
        r.ok = true;
        r.key = c;
        r.content_type = content_type(c, *body);
        r.body = std::move(*body);
        // The hashes are those of the key that answered, not of the requested path, so a fallback
        // to the start page carries that page's policy.
        if (ends_with(c, ".html")) r.csp = page_policy(base_policy, set.script_hashes(c));
        return r;
    }
    r.body = "asset not found: " + path;
    r.content_type = "text/plain";
    return r;
}

std::optional<std::filesystem::path> picture_path(std::string_view url_path) {
    std::string_view p = url_path;
    constexpr std::string_view scheme = "dvasset://";
    if (starts_with(p, scheme)) {
        p.remove_prefix(scheme.size());
        auto slash = p.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        p.remove_prefix(slash);
    }
    // Cut before decoding, so that an encoded "%3F" or "%23" remains part of the file name.
    auto q = p.find_first_of("?#");
    if (q != std::string_view::npos) p = p.substr(0, q);
    std::string decoded = percent_decode(p);
    // "/C:/..." style or a doubled slash from encoding the absolute path's own "/".
    while (decoded.size() > 1 && decoded[0] == '/' && decoded[1] == '/') decoded.erase(0, 1);
    // A NUL would end the path early once it is passed on as a C string.
    if (decoded.empty() || decoded[0] != '/' || decoded.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(decoded);
}

std::optional<std::string> picture_type(std::string_view head) {
    if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (head.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
    if (head.substr(0, 6) == "GIF87a" || head.substr(0, 6) == "GIF89a") return "image/gif";
    // The size test comes first because substr throws when its start lies past the end.
    if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

namespace {

// The whole of a regular file of at most max bytes, opened without following a last link and without
// blocking (a FIFO put in the file's place must not hold up the caller); none for anything else.
std::optional<std::string> read_regular_capped(const std::filesystem::path& p, std::uint64_t max) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max) {
        std::string data;
        data.resize(static_cast<std::size_t>(st.st_size) + 1);  // one more: a file that grew is seen
        std::size_t got = 0;
        bool failed = false;
        while (got < data.size()) {
            ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A file of exactly max bytes that grows meanwhile gives got = max + 1 and is refused; one
        // that shrank is trimmed to what was read.
        if (!failed && got <= max) {
            data.resize(got);
            out = std::move(data);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

// The refusal is filled in first, so every early return gives the same text, whether the file is
// missing, outside the scope, too large or no picture. The scope check and the read both use the
// canonical path, since reading `file` itself could follow a link to a place that was not checked.
Response serve_picture(const AssetScope& scope, const std::filesystem::path& file) {
    Response r;
    r.content_type = "text/plain";
    r.body = "not allowed: " + path_text(file);
    std::error_code ec;
    auto canon = std::filesystem::canonical(file, ec);
    if (ec || !scope.allows(canon)) return r;
    auto data = read_regular_capped(canon, kMaxPictureBytes);
    if (!data) return r;
    auto type = picture_type(*data);
    if (!type) return r;
    r.ok = true;
    r.key = path_text(canon);
    r.content_type = *type;
    r.body = std::move(*data);
    return r;
}

}  // namespace dalvo::assets
