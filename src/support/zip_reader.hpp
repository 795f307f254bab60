#pragma once
// Reading ZIP archives (jars, installers) through libzip, with every read bounded in size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct zip;

namespace dalvo {

namespace fs = std::filesystem;

class ZipReader {
public:
    enum class OpenFault { None, File, NotZip };

    // Opens an archive without ever waiting: only a regular file (links followed) is opened, and libzip reads
    // that very file through its descriptor. On failure returns none and says why: the file cannot be opened
    // or is not a regular file (fault File, text = the system's text) or it is not a readable ZIP archive
    // (fault NotZip, text = libzip's text).
    static std::optional<ZipReader> open(const fs::path& p, OpenFault* fault = nullptr, std::string* text = nullptr);

    ZipReader(ZipReader&& o) noexcept;
    ZipReader& operator=(ZipReader&& o) noexcept;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    std::uint64_t count() const;
    std::string name(std::uint64_t index) const;  // raw bytes of the entry name
    std::optional<std::uint64_t> find(std::string_view name) const;
    std::uint64_t size(std::uint64_t index) const;  // the declared uncompressed size

    // Whole content of an entry. Fails (dalvo::Error with libzip's text) when it cannot be read, and
    // with "entry too large" when it holds more than max_bytes.
    std::string read(std::uint64_t index, std::uint64_t max_bytes) const;
    // Content of the entry of that name; none when there is no such entry or it cannot be read.
    std::optional<std::string> read_opt(std::string_view name, std::uint64_t max_bytes) const;
    // Streams an entry into a new file that replaces whatever stands at to (write_atomic's way: a link or a
    // FIFO there is replaced, never written through). Fails with libzip's or the system's text (nothing
    // then changes at to), and
    // with "entry too large" when it declares or holds more than max_bytes, or holds more than it declares.
    // Before the first entry is written the archive's entries are checked (check_entry_spans).
    void extract(std::uint64_t index, const fs::path& to, std::uint64_t max_bytes = kMaxExtractBytes) const;

    static constexpr std::uint64_t kMaxExtractBytes = 256u << 20;

private:
    ZipReader(zip* z, int fd) : z_(z), fd_(fd) {}
    zip* z_ = nullptr;
    int fd_ = -1;  // the archive's own descriptor, for the checks that read its records
    mutable bool spans_checked_ = false;
};

// Refuses an archive whose entries share or overlap their bytes: each entry's span runs from its local
// header (with the header's name and extra field) to the end of its compressed data, and no two spans
// may meet. Such entries (several central-directory records pointing at one local entry) make a small
// archive unpack into many times its size. Every end-of-central-directory record near the file's end whose
// central directory reads as one is checked, and one whose entries are not all where their records say
// refuses the archive, so whichever one a reader settles on is covered; given libzip's handle, the directory
// libzip reads must be one of those checked. Fails (dalvo::Error) with kZipOverlapText, or with
// kZipUnreadableText when no central directory can be read or an entry has no local header.
void check_entry_spans(int fd, zip* z = nullptr);

// Refuses an archive that unpacks into far more than it holds (a zip bomb): entries that together declare
// more than kMaxExpansion times the archive's size (and more than kExpansionFreeTotal), or one entry that
// declares more than kMaxExpansion times its stored bytes (and more than kExpansionFreeEntry). What libzip
// reads never exceeds the declared size, so the declared sizes bound what is written. Fails with
// kZipExpansionText.
void check_expansion(zip* z, std::uint64_t archive_bytes);

// Both checks above, as a pack from outside gets them before its first entry is written.
void check_archive(int fd, zip* z);

constexpr std::uint64_t kMaxExpansion = 100;
constexpr std::uint64_t kExpansionFreeTotal = 64u << 20;
constexpr std::uint64_t kExpansionFreeEntry = 1u << 20;

extern const char* const kZipOverlapText;
extern const char* const kZipUnreadableText;
extern const char* const kZipExpansionText;

}  // namespace dalvo
