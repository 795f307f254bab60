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

namespace {

// A record written anew past this size (by then names of finished temporaries are most of it).
constexpr std::size_t kRenewBytes = 256u << 10;

// Writes all of text or gives the system's error number.
int write_entries(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A new record, "files.<token>.tmp" in the pending folder, made and locked.
OpenTemp open_record(const fs::path& pending) {
    return open_new_locked([&] { return pending / ("files." + temp_token() + ".tmp"); }, 0600);
}

std::mutex g_temporaries_mutex;
std::shared_ptr<TempRecord> g_temporaries;
fs::path g_temporaries_dir;

}  // namespace

fs::path pending_dir(const fs::path& data_dir) { return data_dir / "pending"; }

void record_temporaries_in(const fs::path& pending) {
    std::lock_guard<std::mutex> g(g_temporaries_mutex);
    if (g_temporaries && g_temporaries_dir == pending) return;
    // A writer still holding the old record keeps it until its file takes its name.
    g_temporaries = pending.empty() ? nullptr : std::make_shared<TempRecord>(pending);
    g_temporaries_dir = pending;
}

void forget_temporaries_record(const fs::path& pending) {
    std::lock_guard<std::mutex> g(g_temporaries_mutex);
    if (g_temporaries_dir != pending) return;
    g_temporaries.reset();
    g_temporaries_dir.clear();
}

void close_temporaries_record() noexcept {
    std::shared_ptr<TempRecord> record = temporaries_record();
    if (record) record->close_if_clear();
}

std::shared_ptr<TempRecord> temporaries_record() {
    std::lock_guard<std::mutex> g(g_temporaries_mutex);
    return g_temporaries;
}

TempRecord::~TempRecord() { close_locked(); }

void TempRecord::add(const fs::path& p) {
    std::string entry = p.lexically_normal().native();
    entry.push_back('\0');
    std::lock_guard<std::mutex> g(m_);
    append_locked(entry);
    added_ = true;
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
    return open_new_locked([&] { return temp_sibling_path(target); }, mode, [&](const fs::path& p) { add(p); },
                           [&](const fs::path& p) { strike(p); });
}

void TempRecord::append(std::string entry) {
    std::lock_guard<std::mutex> g(m_);
    append_locked(entry);
}

void TempRecord::append_locked(std::string_view entry) {
    if (fd_ >= 0 && owner_ != ::getpid()) {
        // A forked child writes a record of its own: the parent's stays locked for as long as the parent
        // lives, and would keep what a killed child left from the sweep.
        ::close(fd_);
        fd_ = -1;
        noted_.clear();
        noted_bytes_ = 0;
    }
    if (fd_ < 0) {
        create_dirs(dir_);
        OpenTemp t = open_record(dir_);
        fd_ = t.fd;
        path_ = std::move(t.path);
        size_ = 0;
        owner_ = ::getpid();
    }
    if (int e = write_entries(fd_, entry); e != 0) {
        // An entry cut short would run into the next one: the record goes back to its last whole entry.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) == 0) ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
        fail(os_error_text(e));
    }
    size_ += entry.size();
}

bool TempRecord::note(const fs::path& p) noexcept {
    try {
        fs::path whole = p.is_absolute() ? p : fs::absolute(p);
        std::string key = whole.lexically_normal().native();
        std::string entry = key;
        entry.push_back('\0');
        // Written and counted as standing at once: a record closed in between would lose the name.
        std::lock_guard<std::mutex> g(m_);
        append_locked(entry);
        if (noted_.insert(key).second) noted_bytes_ += key.size() + 1;
        return true;
    } catch (...) {
        return false;
    }
}

void TempRecord::done(const fs::path& p) noexcept {
    try {
        // Nothing is written: a name whose file has taken its name or is gone names nothing at the next
        // start, and the record is written anew from the names that stand once such names fill it.
        fs::path whole = p.is_absolute() ? p : fs::absolute(p);
        std::string key = whole.lexically_normal().native();
        std::lock_guard<std::mutex> g(m_);
        if (noted_.erase(key)) noted_bytes_ -= key.size() + 1;
        // A record that names nothing still standing goes at once, so a process that ends in any way at a
        // quiet moment (a lost display, a crash, a kill) leaves none; the next name makes a new one.
        if (noted_.empty() && !added_) {
            close_locked();
            return;
        }
        if (size_ >= kRenewBytes && size_ >= 4 * noted_bytes_) renew();
    } catch (...) {
    }
}

bool TempRecord::close_if_clear() noexcept {
    std::lock_guard<std::mutex> g(m_);
    if (fd_ < 0) return true;
    if (owner_ != ::getpid() || !noted_.empty() || added_) return false;
    close_locked();
    return true;
}

void TempRecord::close_locked() noexcept {
    if (fd_ < 0 || owner_ != ::getpid()) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

// A new record holding only the names that still stand takes the place of this one. It is whole before
// the old one goes, so a kill at any moment leaves every standing name in a record.
void TempRecord::renew() {
    std::string text;
    for (const auto& n : noted_) text += n + '\0';
    OpenTemp t = open_record(dir_);
    if (int e = write_entries(t.fd, text); e != 0) {
        ::unlink(t.path.c_str());
        ::close(t.fd);
        return;
    }
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = t.fd;
    path_ = std::move(t.path);
    size_ = text.size();
}

namespace {

bool is_record_name(std::string_view name) { return is_legacy_temp_name(name, "files"); }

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

// Calls fn with each record of the folder, opened, with its name, its age in seconds and whether its
// operation is gone: then the record holds the lock asked for (shared to read, exclusive to remove); a
// record its operation still holds is read as it stands, its entries being only ever appended.
template <class Fn>
void each_record(const fs::path& pending, int lock, Fn&& fn) {
    DIR* d = ::opendir(pending.c_str());
    if (!d) return;
    int dfd = ::dirfd(d);
    auto now = ::time(nullptr);
    while (struct dirent* e = ::readdir(d)) {
        if (!is_record_name(e->d_name)) continue;
        int fd = ::openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        bool go_on = true;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            go_on = fn(fd, dfd, e->d_name, static_cast<long>(now - st.st_mtime), ::flock(fd, lock | LOCK_NB) == 0);
        ::close(fd);
        if (!go_on) break;
    }
    ::closedir(d);
}

}  // namespace

Recorded recorded_as(const fs::path& pending, const fs::path& p) {
    const std::string want = p.lexically_normal().native();
    Recorded found = Recorded::none;
    // A running operation's record answers for the file whatever gone ones say: it has taken the file over.
    each_record(pending, LOCK_SH, [&](int fd, int, const char*, long, bool gone) {
        for (auto& path : record_paths(fd))
            if (path == want) {
                found = gone ? Recorded::leftover : Recorded::live;
                break;
            }
        return found != Recorded::live;
    });
    return found;
}

std::set<std::string> recorded_paths(const fs::path& pending) {
    std::set<std::string> out;
    each_record(pending, LOCK_SH, [&](int fd, int, const char*, long, bool) {
        for (auto& path : record_paths(fd)) out.insert(std::move(path));
        return true;
    });
    return out;
}

void sweep_recorded(const fs::path& pending) {
    each_record(pending, LOCK_EX, [&](int fd, int dfd, const char* name, long age, bool gone) {
        // A record just made may not be locked yet by its operation.
        if (!gone || age < kStaleTempSeconds) return true;
        for (auto& path : record_paths(fd)) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (f < 0) continue;
            // Locked, the file is still the one the name stood for when it was opened: a download that has
            // made the file again under that name since keeps it.
            if (::flock(f, LOCK_EX | LOCK_NB) == 0 && names_file(path, f)) ::unlink(path.c_str());
            ::close(f);
        }
        ::unlinkat(dfd, name, 0);
        return true;
    });
}

}  // namespace dalvo
