/*
 * Builds PNG and ZIP files from scratch so that tests need no picture files on disk. The PNG is
 * put together from the bottom up: pixel rows are wrapped in a zlib stream, the stream goes into a
 * chunk, and each chunk carries its length and checksum. The output depends on the arguments
 * alone, so equal calls give equal bytes.
 */
#pragma once
// Small real pictures and archives for the wardrobe tests.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace dalvo::test {

// Table-driven CRC-32 as PNG chunks require. The table is filled on the first call and kept for
// later ones. Empty input gives 0, since the start value and the final XOR cancel out.
inline std::uint32_t crc32_of(const std::string& data) {
    static std::uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        made = true;
    }
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, the order PNG uses: 64 becomes 00 00 00 40.
inline void put_be32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    // The length counts the data alone, while the checksum covers type and data. An empty chunk is
    // therefore 12 bytes long.
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = type + data;
    out += body;
    put_be32(out, crc32_of(body));
    return out;
}

// A real RGBA PNG of w×h pixels (stored deflate blocks), filled with one colour; with pad_to set, a
// private ancillary chunk makes the file exactly that many bytes long.
inline std::string make_png(std::uint32_t w, std::uint32_t h, unsigned char shade = 0x80, std::size_t pad_to = 0) {
    std::string raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Each row starts with filter type 0, so the pixel bytes are stored unchanged. A 64×64
        // picture gives 64 × (1 + 256) = 16448 bytes.
        raw += '\0';
        // Green and blue follow the low bytes of x and y, so only the red value comes from shade.
        for (std::uint32_t x = 0; x < w; ++x) raw += std::string{static_cast<char>(shade), static_cast<char>(x), static_cast<char>(y), '\xff'};
    }
    std::string z = "\x78\x01";
    std::size_t off = 0;
    do {
        // A stored block holds its length in 16 bits, so longer data is split. The do loop still
        // writes one final block when raw is empty.
        std::size_t n = std::min<std::size_t>(65535, raw.size() - off);
        bool last = off + n == raw.size();
        z += static_cast<char>(last ? 1 : 0);
        // Length and its complement go low byte first: 4128 bytes (0x1020) are written as 20 10 DF
        // EF.
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z += raw.substr(off, n);
        off += n;
    } while (off < raw.size());
    // Adler-32 of the uncompressed bytes, which closes the zlib stream.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);

    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    // Bit depth 8 and colour type 6 (RGBA), then default compression and filter, no interlace. The
    // brace list keeps the zero bytes, which a string literal would cut off.
    ihdr += std::string{8, 6, 0, 0, 0};
    std::string png = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", z);
    std::string end = png_chunk("IEND", "");
    if (pad_to) {
        // The 12 is the padding chunk's own length, type and checksum. When pad_to equals this sum
        // the chunk is empty; anything smaller throws.
        std::size_t now = png.size() + end.size() + 12;
        if (pad_to < now) throw std::runtime_error("pad_to too small");
        png += png_chunk("paDd", std::string(pad_to - now, '\0'));
    }
    return png + end;
}

// A ZIP archive with the given entries (name -> content).
inline void make_zip(const std::filesystem::path& file, const std::map<std::string, std::string>& entries) {
    std::filesystem::create_directories(file.parent_path());
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    for (auto& [name, content] : entries) {
        // The last argument 0 leaves ownership with the caller, and libzip reads the buffer only
        // while closing. The entries must therefore outlive zip_close, as the referenced map does.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip add failed");
    }
    // The archive is written to disk here, so a write failure shows up in this result.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace dalvo::test
