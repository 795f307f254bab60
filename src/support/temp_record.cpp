#include "support/temp_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace dalvo {

fs::path pending_dir(const fs::path& data_dir) { return data_dir / "pending"; }

TempRecord::~TempRecord() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
}

void TempRecord::add(const fs::path& p) {
    std::string entry = p.lexically_normal().native();
    entry.push_back('\0');
    append(std::move(entry));
}

void TempRecord::strike(const fs::path& p) {
    std::string entry(1, '\0');
    entry += p.lexically_normal().native();
    entry.push_back('\0');
    append(std::move(entry));
}

int TempRecord::create(const fs::path& p, int flags, mode_t mode) {
    add(p);
    int fd = ::open(p.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0) {
        int e = errno;
        if (e == EEXIST) strike(p);
        errno = e;
    }
    return fd;
}

OpenTemp TempRecord::open_sibling(const fs::path& target, mode_t mode) {
    for (int tries = 0;; ++tries) {
        fs::path tmp = temp_sibling_path(target);
        int fd = create(tmp, O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            // Held while the file is written: a start-up sweep never takes a file that is being written.
            ::flock(fd, LOCK_EX);
            return {fd, std::move(tmp)};
        }
        if (errno != EEXIST || tries >= 16) fail(os_error_text(errno));
    }
}

void TempRecord::append(std::string entry) {
    std::lock_guard<std::mutex> g(m_);
    if (fd_ < 0) {
        create_dirs(dir_);
        OpenTemp t = open_temp_sibling(dir_ / "files");
        fd_ = t.fd;
        path_ = std::move(t.path);
    }
    std::string_view rest = entry;
    while (!rest.empty()) {
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(os_error_text(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {

bool is_record_name(std::string_view name) { return starts_with(name, "files.") && is_temp_sibling_name(name); }

// The paths a record names and did not strike out again. An entry a kill cut short (no NUL yet) names
// nothing.
std::vector<std::string> record_paths(int fd) {
    std::vector<std::string> out;
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    bool struck = false;  // the entry after an empty one strikes its path out
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\0') {
            std::string path = text.substr(start, i - start);
            start = i + 1;
            if (path.empty()) {
                struck = true;
            } else if (struck) {
                out.erase(std::remove(out.begin(), out.end(), path), out.end());
                struck = false;
            } else {
                out.push_back(std::move(path));
            }
        }
    return out;
}

// Calls fn with each record of the folder whose operation is gone, opened and locked (lock taken as
// given: shared to read, exclusive to remove), with its name and age in seconds.
template <class Fn>
void each_gone_record(const fs::path& pending, int lock, Fn&& fn) {
    DIR* d = ::opendir(pending.c_str());
    if (!d) return;
    int dfd = ::dirfd(d);
    auto now = ::time(nullptr);
    while (struct dirent* e = ::readdir(d)) {
        if (!is_record_name(e->d_name)) continue;
        int fd = ::openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, lock | LOCK_NB) == 0)
            fn(fd, dfd, e->d_name, static_cast<long>(now - st.st_mtime));
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

bool recorded_leftover(const fs::path& pending, const fs::path& p) {
    const std::string want = p.lexically_normal().native();
    bool found = false;
    each_gone_record(pending, LOCK_SH, [&](int fd, int, const char*, long) {
        if (found) return;
        for (auto& path : record_paths(fd))
            if (path == want) found = true;
    });
    return found;
}

void sweep_recorded(const fs::path& pending) {
    each_gone_record(pending, LOCK_EX, [&](int fd, int dfd, const char* name, long age) {
        // A record just made may not be locked yet by its operation.
        if (age < kStaleTempSeconds) return;
        for (auto& path : record_paths(fd)) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (f < 0) continue;
            if (::flock(f, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
            ::close(f);
        }
        ::unlinkat(dfd, name, 0);
    });
}

}  // namespace dalvo
