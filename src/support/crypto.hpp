#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dalvo {

std::string sha1_hex(std::string_view data);    // lower-case, 40 characters
std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);
std::string sha1_raw(std::string_view data);     // 20 bytes
std::string sha256_raw(std::string_view data);   // 32 bytes
std::string md5_raw(std::string_view data);      // 16 bytes
std::string to_hex(std::string_view bytes);

// Hash of a file read in chunks; none when it cannot be read or is not a regular file (never waits on a FIFO).
std::optional<std::string> file_sha1_hex(const std::string& path);

// Incremental SHA-1 for bodies streamed to disk.
class Sha1Stream {
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(const Sha1Stream&) = delete;
    Sha1Stream& operator=(const Sha1Stream&) = delete;
    void update(const void* data, std::size_t n);
    std::string hex();  // finishes the digest
private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string base64_encode(std::string_view data);                   // standard alphabet, padded
std::optional<std::string> base64_decode(std::string_view text);    // standard alphabet, padding required

std::string random_bytes(std::size_t n);
std::string uuid_v4();                                 // 36 lower-case characters, hyphenated
std::string uuid_v3(std::string_view name_bytes);      // name-based (MD5) with the nil namespace, as Java's nameUUIDFromBytes
std::string uuid_simple(std::string_view hyphenated);  // drops the hyphens

}  // namespace dalvo
