#include "support/zip_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "support/error.hpp"
#include "support/files.hpp"

namespace dalvo {

namespace {

struct FileCloser {
    void operator()(zip_file_t* f) const {
        if (f) zip_fclose(f);
    }
};
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

std::string zip_text(zip_t* z) { return zip_strerror(z); }

ZipFile open_entry(zip_t* z, std::uint64_t index) {
    ZipFile f(zip_fopen_index(z, index, 0));
    if (!f) fail(zip_text(z));
    return f;
}

const char* kTooLarge = "entry too large";

// ---- where the entries' bytes lie: read from the archive's own records (libzip does not tell) ----

std::uint16_t zr_le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t zr_le32(const unsigned char* p) { return zr_le16(p) | static_cast<std::uint32_t>(zr_le16(p + 2)) << 16; }
std::uint64_t zr_le64(const unsigned char* p) { return zr_le32(p) | static_cast<std::uint64_t>(zr_le32(p + 4)) << 32; }

// Reads exactly n bytes at off; false when the file ends first or cannot be read.
bool zr_read_at(int fd, void* buf, std::size_t n, std::uint64_t off) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t k = ::pread(fd, p, n, static_cast<off_t>(off));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        off += static_cast<std::uint64_t>(k);
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
constexpr std::size_t kEndLen = 22, kLocatorLen = 20, kEnd64Len = 56, kCentralLen = 46, kLocalLen = 30;

struct EntrySpan {
    std::uint64_t start, end;
};

// One record of a central directory as far as it is compared with what libzip reads.
struct EntryFacts {
    std::uint64_t comp, uncomp;
    std::uint32_t crc;
};

struct Directory {
    std::vector<EntrySpan> spans;
    std::vector<EntryFacts> facts;  // in the directory's order
};

enum class DirRead { NotOne, Broken, Fine };

// Reads the central directory at [cd_off, cd_off + cd_size) listing `count` records. NotOne when it does not
// read as a directory at all (a stray end signature, say in a comment); Broken when its records read but an
// entry has no local header where the record says, or runs past the file's end.
DirRead zr_directory(int fd, std::uint64_t file_size, std::uint64_t cd_off, std::uint64_t cd_size,
                     std::uint64_t count, Directory& out) {
    if (cd_off > file_size || cd_size > file_size - cd_off || count > cd_size / kCentralLen) return DirRead::NotOne;
    std::vector<unsigned char> cd(static_cast<std::size_t>(cd_size));
    if (!zr_read_at(fd, cd.data(), cd.size(), cd_off)) return DirRead::NotOne;
    struct Record {
        EntryFacts facts;
        std::uint64_t local;
    };
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(count));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (cd.size() - at < kCentralLen) return DirRead::NotOne;
        const unsigned char* r = cd.data() + at;
        if (zr_le32(r) != kCentralSig) return DirRead::NotOne;
        std::uint64_t comp = zr_le32(r + 20), uncomp = zr_le32(r + 24), local = zr_le32(r + 42);
        const std::size_t nlen = zr_le16(r + 28), xlen = zr_le16(r + 30), clen = zr_le16(r + 32);
        if (cd.size() - at - kCentralLen < nlen + xlen + clen) return DirRead::NotOne;
        // Sizes and offsets too big for their fields are in the ZIP64 extra field, in this order.
        const unsigned char* x = r + kCentralLen + nlen;
        for (std::size_t k = 0; k + 4 <= xlen;) {
            const std::size_t id = zr_le16(x + k), len = zr_le16(x + k + 2);
            if (k + 4 + len > xlen) break;
            if (id == 1) {
                const unsigned char* q = x + k + 4;
                const unsigned char* q_end = q + len;
                auto take = [&](std::uint64_t& v) {
                    if (v != 0xFFFFFFFFu) return true;
                    if (q_end - q < 8) return false;
                    v = zr_le64(q);
                    q += 8;
                    return true;
                };
                if (!take(uncomp) || !take(comp) || !take(local)) return DirRead::NotOne;
                break;
            }
            k += 4 + len;
        }
        records.push_back({{comp, uncomp, zr_le32(r + 16)}, local});
        at += kCentralLen + nlen + xlen + clen;
    }
    // Every record read as one: from here on, an entry that is not where its record says makes the whole
    // directory broken rather than "not a directory", so that a reader that settles on it is never passed by.
    out.spans.clear();
    out.facts.clear();
    for (const Record& rec : records) {
        unsigned char h[kLocalLen];
        if (rec.local > file_size || !zr_read_at(fd, h, kLocalLen, rec.local) || zr_le32(h) != kLocalSig)
            return DirRead::Broken;
        const std::uint64_t header = kLocalLen + zr_le16(h + 26) + zr_le16(h + 28);
        if (rec.facts.comp > file_size || header + rec.facts.comp > file_size - rec.local) return DirRead::Broken;
        out.spans.push_back({rec.local, rec.local + header + rec.facts.comp});
        out.facts.push_back(rec.facts);
    }
    return DirRead::Fine;
}

// Whether libzip's view of the archive is this directory: the same entries in the same order, with the same
// sizes and checksums.
bool zr_same_as_libzip(zip_t* z, const Directory& d) {
    const zip_int64_t n = zip_get_num_entries(z, 0);
    if (n < 0 || static_cast<std::uint64_t>(n) != d.facts.size()) return false;
    for (std::size_t i = 0; i < d.facts.size(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, i, 0, &st) != 0) return false;
        const EntryFacts& f = d.facts[i];
        if (!(st.valid & ZIP_STAT_COMP_SIZE) || st.comp_size != f.comp) return false;
        if (!(st.valid & ZIP_STAT_SIZE) || st.size != f.uncomp) return false;
        if (!(st.valid & ZIP_STAT_CRC) || st.crc != f.crc) return false;
    }
    return true;
}

std::uint64_t file_size_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(os_error_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

const char* const kZipOverlapText = "Архів пошкоджений: його записи ділять одні й ті самі дані";
const char* const kZipUnreadableText = "Архів пошкоджений: не вдалося прочитати його зміст";
const char* const kZipExpansionText =
    "Архів розпаковується в понад 100 разів більше, ніж важить сам: такий архів не встановлюємо";

void check_entry_spans(int fd, zip_t* z) {
    const std::uint64_t size = file_size_of(fd);
    // The end record is in the last 22 bytes plus at most 65535 of comment.
    const std::uint64_t tail_len = std::min<std::uint64_t>(size, kEndLen + 0xFFFF);
    const std::uint64_t tail_at = size - tail_len;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tail_len));
    if (!zr_read_at(fd, tail.data(), tail.size(), tail_at)) fail(kZipUnreadableText);
    bool any = false, libzips = false;
    Directory dir;
    for (std::size_t i = tail.size() >= kEndLen ? tail.size() - kEndLen + 1 : 0; i-- > 0;) {
        const unsigned char* e = tail.data() + i;
        if (zr_le32(e) != kEndSig) continue;
        const std::uint64_t end_at = tail_at + i;
        if (zr_le16(e + 4) != 0 || zr_le16(e + 6) != 0) continue;  // spans several disks: no reader takes it
        std::uint64_t count = zr_le16(e + 10), cd_size = zr_le32(e + 12), cd_off = zr_le32(e + 16);
        std::uint64_t cd_limit = end_at;
        unsigned char loc[kLocatorLen];
        if (end_at >= kLocatorLen && zr_read_at(fd, loc, kLocatorLen, end_at - kLocatorLen) && zr_le32(loc) == kLocator64Sig) {
            const std::uint64_t end64_at = zr_le64(loc + 8);
            unsigned char e64[kEnd64Len];
            if (end64_at < end_at && zr_read_at(fd, e64, kEnd64Len, end64_at) && zr_le32(e64) == kEnd64Sig) {
                count = zr_le64(e64 + 32);
                cd_size = zr_le64(e64 + 40);
                cd_off = zr_le64(e64 + 48);
                cd_limit = end64_at;
            }
        }
        if (cd_off > cd_limit || cd_size > cd_limit - cd_off) continue;
        switch (zr_directory(fd, size, cd_off, cd_size, count, dir)) {
        case DirRead::NotOne:
            continue;
        case DirRead::Broken:
            fail(kZipUnreadableText);
        case DirRead::Fine:
            break;
        }
        any = true;
        if (z && !libzips) libzips = zr_same_as_libzip(z, dir);
        std::sort(dir.spans.begin(), dir.spans.end(), [](const EntrySpan& a, const EntrySpan& b) { return a.start < b.start; });
        for (std::size_t k = 1; k < dir.spans.size(); ++k)
            if (dir.spans[k].start < dir.spans[k - 1].end) fail(kZipOverlapText);
    }
    // What libzip unpacks must be one of the directories checked here.
    if (!any || (z && !libzips)) fail(kZipUnreadableText);
}

void check_expansion(zip_t* z, std::uint64_t archive_bytes) {
    const zip_int64_t n = zip_get_num_entries(z, 0);
    std::uint64_t total = 0;
    auto times = [](std::uint64_t v) { return v > UINT64_MAX / kMaxExpansion ? UINT64_MAX : v * kMaxExpansion; };
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
        const std::uint64_t comp = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        if (st.size > kExpansionFreeEntry && st.size > times(comp)) fail(kZipExpansionText);
        total = total + st.size < total ? UINT64_MAX : total + st.size;
    }
    if (total > kExpansionFreeTotal && total > times(archive_bytes)) fail(kZipExpansionText);
}

void check_archive(int fd, zip_t* z) {
    check_entry_spans(fd, z);
    check_expansion(z, file_size_of(fd));
}

std::optional<ZipReader> ZipReader::open(const fs::path& p, OpenFault* fault, std::string* text) {
    auto say = [&](OpenFault f, std::string t) {
        if (fault) *fault = f;
        if (text) *text = std::move(t);
    };
    // The descriptor stays for the record checks; libzip takes a copy (and closes it with the archive).
    int own = open_regular(p);
    int given = own < 0 ? -1 : ::fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (given < 0) {
        say(OpenFault::File, os_error_text(errno));
        if (own >= 0) ::close(own);
        return std::nullopt;
    }
    int err = 0;
    zip_t* z = zip_fdopen(given, ZIP_RDONLY, &err);
    if (!z) {
        ::close(given);  // left as it was when libzip fails
        ::close(own);
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string t = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        say(OpenFault::NotZip, t);
        return std::nullopt;
    }
    say(OpenFault::None, {});
    return ZipReader(z, own);
}

ZipReader::ZipReader(ZipReader&& o) noexcept : z_(o.z_), fd_(o.fd_), spans_checked_(o.spans_checked_) {
    o.z_ = nullptr;
    o.fd_ = -1;
}

ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
    if (this != &o) {
        if (z_) zip_discard(z_);
        if (fd_ >= 0) ::close(fd_);
        z_ = o.z_;
        fd_ = o.fd_;
        spans_checked_ = o.spans_checked_;
        o.z_ = nullptr;
        o.fd_ = -1;
    }
    return *this;
}

ZipReader::~ZipReader() {
    if (z_) zip_discard(z_);
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t ZipReader::count() const {
    zip_int64_t n = zip_get_num_entries(z_, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::string ZipReader::name(std::uint64_t index) const {
    const char* n = zip_get_name(z_, index, ZIP_FL_ENC_RAW);
    return n ? std::string(n) : std::string();
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
    zip_int64_t i = zip_name_locate(z_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

std::uint64_t ZipReader::size(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return st.size;
}

std::string ZipReader::read(std::uint64_t index, std::uint64_t max_bytes) const {
    if (size(index) > max_bytes) fail(kTooLarge);
    ZipFile f = open_entry(z_, index);
    std::string out;
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
        if (n < 0) fail(zip_file_strerror(f.get()));
        if (n == 0) break;
        if (out.size() + static_cast<std::uint64_t>(n) > max_bytes) fail(kTooLarge);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<std::string> ZipReader::read_opt(std::string_view name, std::uint64_t max_bytes) const {
    auto i = find(name);
    if (!i) return std::nullopt;
    try {
        return read(*i, max_bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

void ZipReader::extract(std::uint64_t index, const fs::path& to, std::uint64_t max_bytes) const {
    if (!spans_checked_) {
        check_entry_spans(fd_, z_);
        spans_checked_ = true;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        if (st.size > max_bytes) fail(kTooLarge);
        max_bytes = st.size;  // an entry never yields more than its declared size
    }
    ZipFile f = open_entry(z_, index);
    // The entry takes its name only when whole, and whatever stood at the name is replaced, never written
    // through: jars are unpacked into the game folder, which other programs write into too.
    NewFile out(to, 0644);
    std::uint64_t total = 0;
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
        if (n < 0) fail(zip_file_strerror(f.get()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > max_bytes) fail(kTooLarge);
        out.write(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    out.commit(Sync::lazy);
}

}  // namespace dalvo
