#include "support/zip_reader.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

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

}  // namespace

std::optional<ZipReader> ZipReader::open(const fs::path& p, OpenFault* fault, std::string* text) {
    auto say = [&](OpenFault f, std::string t) {
        if (fault) *fault = f;
        if (text) *text = std::move(t);
    };
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        say(OpenFault::File, os_error_text(errno));
        return std::nullopt;
    }
    ::close(fd);
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string t = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        say(OpenFault::NotZip, t);
        return std::nullopt;
    }
    say(OpenFault::None, {});
    return ZipReader(z);
}

ZipReader::ZipReader(ZipReader&& o) noexcept : z_(o.z_) { o.z_ = nullptr; }

ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
    if (this != &o) {
        if (z_) zip_discard(z_);
        z_ = o.z_;
        o.z_ = nullptr;
    }
    return *this;
}

ZipReader::~ZipReader() {
    if (z_) zip_discard(z_);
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
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        if (st.size > max_bytes) fail(kTooLarge);
        max_bytes = st.size;  // an entry never yields more than its declared size
    }
    ZipFile f = open_entry(z_, index);
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(os_error_text(errno));
    std::uint64_t total = 0;
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
        if (n < 0) {
            std::string t = zip_file_strerror(f.get());
            ::close(fd);
            fail(t);
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > max_bytes) {
            ::close(fd);
            fail(kTooLarge);
        }
        std::size_t off = 0;
        while (off < static_cast<std::size_t>(n)) {
            ssize_t w = ::write(fd, buf + off, static_cast<std::size_t>(n) - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                int e = errno;
                ::close(fd);
                fail(os_error_text(e));
            }
            off += static_cast<std::size_t>(w);
        }
    }
    if (::close(fd) != 0) fail(os_error_text(errno));
}

}  // namespace dalvo
