/*
 * Hashing, hex and Base64 text, random bytes and UUIDs, with OpenSSL doing the digests and the
 * randomness. The one-shot hashes share digest(), which returns raw bytes, and their hex forms
 * pass that through to_hex. Sha1Stream hashes input piece by piece, which lets file_sha1_hex
 * handle a file without loading it whole. Both UUID makers produce 16 bytes, stamp version and
 * variant bits into them and share one formatter.
 */
#include "support/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "support/files.hpp"

namespace dalvo {

namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) throw std::runtime_error("digest failed");
    // The length is passed explicitly because raw digests may contain zero bytes; SHA-1 gives 20
    // bytes, SHA-256 32 and MD5 16.
    return std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace

std::string to_hex(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type keeps bytes from 0x80 up from becoming negative indexes; 0xAF gives "af".
    for (unsigned char c : bytes) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

std::string sha1_raw(std::string_view d) { return digest(EVP_sha1(), d); }
std::string sha256_raw(std::string_view d) { return digest(EVP_sha256(), d); }
std::string md5_raw(std::string_view d) { return digest(EVP_md5(), d); }
std::string sha1_hex(std::string_view d) { return to_hex(sha1_raw(d)); }
std::string sha256_hex(std::string_view d) { return to_hex(sha256_raw(d)); }
std::string md5_hex(std::string_view d) { return to_hex(md5_raw(d)); }

struct Sha1Stream::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha1Stream::Sha1Stream() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha1(), nullptr); }
Sha1Stream::~Sha1Stream() = default;
void Sha1Stream::update(const void* data, std::size_t n) { EVP_DigestUpdate(impl_->ctx, data, n); }
// Finishes the digest, so call it once, after the last update.
std::string Sha1Stream::hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(impl_->ctx, out, &n);
    return to_hex(std::string_view(reinterpret_cast<char*>(out), n));
}

std::optional<std::string> file_sha1_hex(const std::string& path) {
    int fd = open_regular(path);
    if (fd < 0) return std::nullopt;
    Sha1Stream s;
    std::vector<char> buf(1 << 17);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        // A read interrupted by a signal is simply repeated. Other errors give none, never the
        // hash of the part read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        s.update(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return s.hex();
}

std::string base64_encode(std::string_view data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes: "Man" becomes
        // "TWFu".
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    // One byte left over gives two characters and "==" ("M" becomes "TQ=="); two give three and
    // "=" ("Ma" becomes "TWE=").
    if (i + 1 == data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Accepts only the standard alphabet in full groups of four, so missing padding, spaces and line
// breaks give none. Empty text decodes to an empty string.
std::optional<std::string> base64_decode(std::string_view t) {
    if (t.size() % 4 != 0) return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < t.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t[i + k];
            if (c == '=') {
                // Padding may stand only in the last two places of the last group; the check below
                // refuses a character that follows it.
                if (i + 4 != t.size() || k < 2) return std::nullopt;
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return std::nullopt;
                v[k] = val(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        // Each "=" takes one byte off the group: "TWE=" yields two bytes, "TQ==" one.
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // Failure throws, so a caller never receives the zero-filled buffer as if it were random.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) throw std::runtime_error("no random source");
    return out;
}

namespace {
// Expects 16 bytes, whose 32 digits are grouped 8-4-4-4-12.
std::string format_uuid(std::string b) {
    std::string h = to_hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}
}  // namespace

std::string uuid_v4() {
    std::string b = random_bytes(16);
    // The high half of byte 6 holds the version (0xAB becomes 0x4B), and the top two bits of byte
    // 8 are set to 10 (0xFF becomes 0xBF).
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    return format_uuid(b);
}

// Hashes the name alone, with no namespace in front, as Java's UUID.nameUUIDFromBytes does. The
// same name always gives the same id, so a change here would change existing ids.
std::string uuid_v3(std::string_view name) {
    std::string b = md5_raw(name);
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x30);
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    return format_uuid(b);
}

// Drops the dashes and nothing else: length, digits and letter case are not checked.
std::string uuid_simple(std::string_view h) {
    std::string out;
    for (char c : h)
        if (c != '-') out.push_back(c);
    return out;
}

}  // namespace dalvo
