#include "support/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/error.hpp"
#include "support/text.hpp"

namespace dalvo {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return os_error_text(ec.value());
    return ec.message();
}

std::optional<std::string> read_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string read_file_or_fail(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(os_error_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            fail(os_error_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

void write_all(int fd, std::string_view data) {
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            fail(os_error_text(e));
        }
        off += static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_atomic(const fs::path& p, std::string_view data) {
    fs::path tmp = p;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(os_error_text(errno));
    write_all(fd, data);
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(os_error_text(e));
    }
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        fail(os_error_text(e));
    }
    if (::rename(tmp.c_str(), p.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        fail(os_error_text(e));
    }
    // Make the rename itself durable.
    int dfd = ::open(p.parent_path().empty() ? "." : p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void write_file(const fs::path& p, std::string_view data) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(os_error_text(errno));
    write_all(fd, data);
    if (::close(fd) != 0) fail(os_error_text(errno));
}

void create_dirs(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) {
        // create_directories reports an existing non-folder as an error too; an existing folder is success.
        std::error_code ec2;
        if (fs::is_directory(p, ec2)) return;
        fail(os_error_text(ec));
    }
}

std::unique_lock<std::mutex> lock_store(const fs::path& p) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) key = p.lexically_normal();
    std::mutex* m;
    {
        std::lock_guard<std::mutex> g(registry_mutex);
        auto& slot = registry[key.string()];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

void keep_broken(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return;
    fs::path b = p;
    b += ".broken";
    fs::copy_file(p, b, fs::copy_options::overwrite_existing, ec);
}

bool is_safe_component(std::string_view n) {
    if (n.empty() || n == "." || n == "..") return false;
    for (char c : n)
        if (c == '/' || c == '\\' || c == '\0') return false;
    // A drive-like prefix ("C:") means nothing here but is never a legitimate component either.
    if (n.size() >= 2 && n[1] == ':') return false;
    return true;
}

bool is_safe_relative(std::string_view rel) {
    if (rel.empty()) return false;
    std::string norm(rel);
    for (auto& c : norm)
        if (c == '\\') c = '/';
    if (norm.front() == '/') return false;
    for (auto& part : split(norm, '/')) {
        if (part.empty()) continue;  // doubled separators are harmless
        if (!is_safe_component(part)) return false;
    }
    return true;
}

std::optional<fs::path> join_inside(const fs::path& base, std::string_view rel) {
    if (!is_safe_relative(rel)) return std::nullopt;
    fs::path out = base;
    std::string norm(rel);
    for (auto& c : norm)
        if (c == '\\') c = '/';
    for (auto& part : split(norm, '/'))
        if (!part.empty()) out /= part;
    return out;
}

bool is_inside_canonical(const fs::path& base, const fs::path& p) {
    std::error_code ec;
    fs::path b = fs::weakly_canonical(base, ec);
    if (ec) return false;
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec) return false;
    auto bi = b.begin(), ci = c.begin();
    for (; bi != b.end(); ++bi, ++ci) {
        if (bi->empty()) continue;  // trailing separator
        if (ci == c.end() || *bi != *ci) return false;
    }
    return true;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace dalvo
