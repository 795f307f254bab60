/*
 * Reads, replaces, copies and locks files through Linux system calls, and keeps outside path names
 * inside a given folder. The low helpers hand back errno numbers or -1, and the outer functions
 * turn these into an empty result or an Error carrying os_error_text. Whole-file writes pass
 * through NewFile: open_new_locked makes a locked temporary, the bytes go in, and commit renames
 * it, while the destructor clears up whatever was not committed. A store is changed by holding
 * lock_store across both read_store_file and write_atomic. State shared by the process is the
 * mutex registry, the token counter, the record of temporaries and the rename hook.
 */
#include "support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/error.hpp"
#include "support/temp_record.hpp"
#include "support/text.hpp"

namespace dalvo {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string os_error_text(const std::error_code& ec) {
    // On Linux the values of both categories are errno numbers, which strerror understands.
    // Another category numbers its errors its own way, so its value must not be shown as an "os
    // error".
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return os_error_text(ec.value());
    return ec.message();
}

// The limit is compared with the whole of out, including what it held before the call, and only
// after a chunk is appended. Exactly limit bytes pass; on EFBIG, out may exceed the limit by up to
// one 64 KiB buffer. After any error, out keeps what was read so far.
int read_to_end(int fd, std::string& out, std::size_t limit) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal arrived before any byte was read; nothing is lost by asking again.
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > limit) return EFBIG;
    }
}

// Opens in blocking mode and does not look at the file type, unlike read_regular. A folder can be
// opened this way but fails at the first read, so it too gives none.
std::optional<std::string> read_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    int e = read_to_end(fd, out);
    ::close(fd);
    if (e != 0) return std::nullopt;
    return out;
}

std::string read_file_or_fail(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(os_error_text(errno));
    std::string out;
    // The error comes back as a value because the close that follows may change errno.
    int e = read_to_end(fd, out);
    ::close(fd);
    if (e != 0) fail(os_error_text(e));
    return out;
}

namespace {

// 0 when the open descriptor is a regular file, else why not (EISDIR for a folder, EINVAL for a FIFO,
// socket or device, or fstat's own error); st gets what fstat said.
int regular_or_error(int fd, struct stat& st) {
    // Asking the descriptor rather than the path means that the file judged is the very one that
    // will be read, even if the name is given to another file in between.
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return 0;
}

int regular_or_error(int fd) {
    struct stat st {};
    return regular_or_error(fd, st);
}

// open_regular, giving what fstat said of the file too.
int open_regular_stat(const fs::path& p, struct stat& st) {
    // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can refuse
    // it.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (int e = regular_or_error(fd, st); e != 0) {
        ::close(fd);
        // Set after the close, which could otherwise replace the reason the caller is to see.
        errno = e;
        return -1;
    }
    return fd;
}

// Reads a regular file to its end, refusing it past cap; 0 or the system's error number.
int read_regular_into(const fs::path& p, std::size_t cap, std::string& out) {
    struct stat st {};
    int fd = open_regular_stat(p, st);
    if (fd < 0) return errno;
    // The size is known before anything is read; a file that grows meanwhile still stops at the cap.
    int e = static_cast<std::uint64_t>(st.st_size) > cap ? EFBIG : 0;
    if (e == 0) {
        // Reserving comes after the cap check, so a huge file cannot cause a huge allocation. The
        // size is only a hint: reading goes on to the real end, as a file may have grown or report
        // size 0.
        out.reserve(static_cast<std::size_t>(st.st_size));
        e = read_to_end(fd, out, cap);
    }
    ::close(fd);
    return e;
}

}  // namespace

int open_regular(const fs::path& p) {
    struct stat st {};
    return open_regular_stat(p, st);
}

std::optional<std::string> read_regular(const fs::path& p, std::size_t cap) {
    std::string out;
    if (read_regular_into(p, cap, out) != 0) return std::nullopt;
    return out;
}

std::string read_regular_or_fail(const fs::path& p, std::size_t cap) {
    std::string out;
    if (int e = read_regular_into(p, cap, out); e != 0) fail(os_error_text(e));
    return out;
}

StoreFile read_store_file(const fs::path& p) {
    StoreFile r;
    // Without O_NONBLOCK opening a FIFO waits for a writer that never comes.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Both numbers mean that nothing is there, so the result keeps error 0 and no bytes: a
        // store not yet written, not a failure.
        if (errno != ENOENT && errno != ENOTDIR) r.error = errno;
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = errno;
        ::close(fd);
        return r;
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder never blocks a reader; it stays a store that cannot be read (nor written).
        ::close(fd);
        r.error = EISDIR;
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        r.not_a_file = true;
        // Only what was looked at goes aside: a file another process has meanwhile put in its place stays.
        struct stat now {};
        // Device and inode together identify a file. stat follows links as the open did, so a link
        // to a FIFO matches as well, and the rename then moves the link and not its target.
        if (::stat(p.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            fs::path b = p;
            b += ".broken";
            ::rename(p.c_str(), b.c_str());
        }
        return r;
    }
    std::string out;
    int e = read_to_end(fd, out);
    ::close(fd);
    if (e != 0) {
        r.error = e;
        return r;
    }
    // An empty file gives bytes holding an empty string, which callers can tell from none.
    r.bytes = std::move(out);
    return r;
}

namespace {

// Writes everything or gives the system's error number.
int write_all(int fd, std::string_view data) {
    // write may take less than it was given. If 60 of 100 bytes are taken, off becomes 60 and the
    // next call offers the remaining 40.
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        off += static_cast<std::size_t>(n);
    }
    return 0;
}

constexpr std::size_t kTempTokenLength = 8;
constexpr std::string_view kTempAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kTempPrefix = ".dalvo-";
constexpr std::string_view kTempSuffix = ".tmp";

bool is_temp_token(std::string_view t) {
    if (t.size() != kTempTokenLength) return false;
    for (char c : t)
        if (kTempAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

}  // namespace

void (*before_rename_hook)(const fs::path& target) = nullptr;

std::string temp_token() {
    unsigned char raw[kTempTokenLength] = {};
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The bytes not filled stay zero; the mix of counter and process number below still
            // varies the token, and open_new_locked passes over a name already taken.
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    static std::atomic<unsigned> counter{0};
    // The shifts below run through 0, 8, 16 and 24 and then repeat, so each character uses another
    // part of mix. With raw[0] = 0 and mix = 40, the first index is 40 % 36 = 4, which is 'e'.
    unsigned mix = counter.fetch_add(1) ^ static_cast<unsigned>(::getpid());
    std::string out;
    for (std::size_t i = 0; i < kTempTokenLength; ++i)
        out += kTempAlphabet[(raw[i] ^ (mix >> (i % 4 * 8))) % kTempAlphabet.size()];
    return out;
}

fs::path with_suffix_fitting(const fs::path& p, std::string_view suffix) {
    constexpr std::size_t kMaxName = 255;
    std::string name = p.filename().native();
    if (name.size() + suffix.size() > kMaxName) {
        // A name of 254 bytes with ".part" would need 259, so keep becomes 250. name[keep] is the
        // first byte dropped; while it is a UTF-8 continuation byte (10xxxxxx) the cut lies inside
        // a character and moves back to that character's start.
        std::size_t keep = suffix.size() < kMaxName ? kMaxName - suffix.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
        name.resize(keep);
    }
    return p.parent_path() / (name + std::string(suffix));
}

fs::path temp_sibling_path(const fs::path& p) {
    return p.parent_path() / (std::string(kTempPrefix) + temp_token() + std::string(kTempSuffix));
}

bool is_temp_sibling_name(std::string_view name) {
    // The exact length, 7 + 8 + 4 = 19, is checked first, so prefix, token and suffix cannot
    // overlap and substr stays within the name.
    return name.size() == kTempPrefix.size() + kTempTokenLength + kTempSuffix.size() && starts_with(name, kTempPrefix) &&
           ends_with(name, kTempSuffix) && is_temp_token(name.substr(kTempPrefix.size(), kTempTokenLength));
}

bool is_legacy_temp_name(std::string_view name, std::string_view of) {
    if (!ends_with(name, kTempSuffix)) return false;
    name.remove_suffix(kTempSuffix.size());
    auto dot = name.rfind('.');
    // "options.txt.a1b2c3d4.tmp" splits at its last remaining dot into "options.txt" and the
    // token. A dot at 0 leaves no name before it, which also keeps the ".dalvo-" form from passing
    // here.
    if (dot == std::string_view::npos || dot == 0 || !is_temp_token(name.substr(dot + 1))) return false;
    return of.empty() || name.substr(0, dot) == of;
}

// O_EXCL makes the open fail on anything standing at the name, even a dangling link. Only EEXIST
// leads to another try: tries runs from 0 to 16, so the seventeenth taken name fails, and any
// other error fails at once.
OpenTemp open_new_locked(const std::function<fs::path()>& fresh, mode_t mode,
                         const std::function<void(const fs::path&)>& named,
                         const std::function<void(const fs::path&)>& not_made) {
    for (int tries = 0;; ++tries) {
        fs::path p = fresh();
        // Called before the file exists, so that a caller who records names has done so even if
        // the process is killed right after the open.
        if (named) named(p);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            return {fd, std::move(p)};
        }
        // Saved before the callback runs, since its own system calls may change errno.
        int e = errno;
        if (not_made) not_made(p);
        if (e != EEXIST || tries >= 16) fail(os_error_text(e));
    }
}

NewFile::NewFile(const fs::path& target, mode_t mode) : target_(target), record_(temporaries_record()) {
    // A record that cannot be written (a full disk) keeps no one from writing: the file is then made
    // unnamed, and only a kill before its rename would leave it behind.
    std::optional<fs::path> noted;
    OpenTemp t = open_new_locked([&] { return temp_sibling_path(target); }, mode,
                                 [&](const fs::path& p) {
                                     // Each try starts with nothing noted, so a name noted for an
                                     // earlier try is not mistaken for this one.
                                     noted.reset();
                                     if (record_ && record_->note(p)) noted = p;
                                 },
                                 [&](const fs::path& p) {
                                     if (!noted) return;
                                     // What stands at the name is not ours.
                                     try {
                                         record_->strike(p);
                                     } catch (const std::exception&) {
                                     }
                                     record_->done(p);
                                 });
    fd_ = t.fd;
    temp_ = std::move(t.path);
    // Without a note for the final name there is nothing to mark as done later, so the record is
    // let go.
    if (!noted) record_.reset();
}

// Runs once the temporary name is gone, by rename or unlink. Emptying temp_ also tells the
// destructor that nothing is left to remove, as after a failed commit.
void NewFile::forget_temp() {
    if (record_) record_->done(temp_);
    record_.reset();
    temp_.clear();
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    // A write that failed part-way (a full disk) must not keep the space it took.
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
        forget_temp();
    }
}

void NewFile::write(std::string_view data) {
    if (int e = write_all(fd_, data); e != 0) fail(os_error_text(e));
}

// Each step runs only while e is 0. The flush comes before the rename, otherwise a crash could
// leave the new name standing over data that never reached the disk. The first error is held in e
// because the unlink may change errno.
void NewFile::commit(Sync sync) {
    int e = 0;
    if (sync == Sync::flush && ::fsync(fd_) != 0) e = errno;
    if (e == 0 && before_rename_hook) before_rename_hook(target_);
    if (e == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(temp_.c_str());
        forget_temp();
        fail(os_error_text(e));
    }
    committed_ = true;
    forget_temp();
    // The file already has its name here, so trouble with the folder no longer fails the write. A
    // target such as "a.json" has an empty parent path, which cannot be opened, hence ".".
    if (sync == Sync::flush) {
        // Make the rename itself durable.
        int dfd = ::open(target_.parent_path().empty() ? "." : target_.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
}

// Meant to follow commit: afterwards fd_ is -1, so write and a flushing commit have no descriptor
// to work on, and the destructor still removes a file that was not committed.
int NewFile::release() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0) ::flock(fd, LOCK_UN);  // the lock only kept the start-up sweep off the temporary file
    return fd;
}

void write_atomic(const fs::path& p, std::string_view data, mode_t mode, Sync sync) {
    // If write or commit throws, f goes out of scope and its destructor removes the temporary.
    NewFile f(p, mode);
    f.write(data);
    f.commit(sync);
}

int copy_contents(int in, int out) {
    bool plain = false;
    char buf[1 << 16];
    for (;;) {
        ssize_t n;
        if (!plain) {
            // Null offsets make the call use and advance the descriptors' own positions, so the
            // read and write fallback carries on exactly where this stopped. Each call copies at
            // most 1 GiB; the loop ends when one returns 0.
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            // These errors say that the kernel or the file system cannot copy this pair directly,
            // not that the data is bad. Others, such as ENOSPC, are returned.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                plain = true;
                continue;
            }
        } else {
            n = ::read(in, buf, sizeof buf);
            if (n > 0)
                if (int e = write_all(out, std::string_view(buf, static_cast<std::size_t>(n))); e != 0) return e;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
    }
}

void copy_atomic(const fs::path& from, const fs::path& to, Sync sync) {
    struct stat st {};
    int in = open_regular_stat(from, st);
    if (in < 0) fail(os_error_text(errno));
    // Closes the source on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    // The mask drops the setuid, setgid and sticky bits, so 04755 becomes 0755. The umask still
    // applies: 0664 under umask 022 gives 0644.
    NewFile out(to, st.st_mode & 0777);
    if (int e = copy_contents(in, out.fd()); e != 0) fail(os_error_text(e));
    out.commit(sync);
}

int open_in_place(const fs::path& p, int flags, mode_t mode) {
    // O_NOFOLLOW concerns only the last component; folders on the way may still be links.
    int fd = ::open(p.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    if (int e = regular_or_error(fd); e != 0) {
        ::close(fd);
        errno = e;
        return -1;
    }
    // Opened without waiting; written as any file.
    int fl = ::fcntl(fd, F_GETFL);
    // Clears just the one flag and keeps the rest, such as O_APPEND, as the caller gave them.
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Also false when either look fails, for instance because the name has been removed.
bool names_file(const fs::path& p, int fd) {
    struct stat open_st {}, named {};
    return ::fstat(fd, &open_st) == 0 && ::lstat(p.c_str(), &named) == 0 && open_st.st_dev == named.st_dev &&
           open_st.st_ino == named.st_ino;
}

void create_dirs(const fs::path& p) {
    // Missing folders are made one by one, private to the user; folders that exist keep their mode.
    std::error_code ec;
    if (fs::is_directory(p, ec)) return;
    fs::path so_far;
    for (const auto& part : p) {
        so_far /= part;
        // A trailing slash yields an empty last part, and the root needs no making.
        if (part.empty() || part == "/" ) continue;
        // EEXIST is accepted because another process may have made the folder first. It is also
        // what a plain file at the name gives, which the check after the loop turns into ENOTDIR.
        if (::mkdir(so_far.c_str(), 0700) == 0 || errno == EEXIST) continue;
        int e = errno;
        fail(os_error_text(e));
    }
    if (!fs::is_directory(p, ec)) fail(os_error_text(ENOTDIR));
}

void sweep_temp_siblings(const fs::path& dir, const std::function<bool(std::string_view)>& is_temp) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    // Looking, opening and removing relative to this descriptor keeps all three in the same folder
    // even if its path is renamed meanwhile.
    int dfd = ::dirfd(d);
    auto now = ::time(nullptr);
    while (struct dirent* e = ::readdir(d)) {
        if (!is_temp(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // A file just made may not be locked yet by its writer.
        if (now - st.st_mtime < kStaleTempSeconds) continue;
        int fd = ::openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // The system drops a lock when its holder's last descriptor closes, even in a kill, so
        // getting it at once shows the writer is gone. LOCK_NB passes over a file still being
        // written instead of waiting.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dfd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

fs::path store_lock_path(const fs::path& store) {
    return store.parent_path() / ("." + store.filename().string() + ".lock");
}

// Does not throw for a lock it cannot get: fd_ then stays -1 and the object holds nothing. The
// wait for another holder has no time limit.
StoreFileLock::StoreFileLock(const fs::path& store) {
    fs::path lock = store_lock_path(store);
    // Without O_NONBLOCK a FIFO put in the lock's place would hold every writer; O_NOFOLLOW keeps a link
    // from making the program create or lock a file elsewhere.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    int fd = ::open(lock.c_str(), flags, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The store's first write makes its folder; the lock comes first, so it makes it here.
        try {
            create_dirs(lock.parent_path());
        } catch (const std::exception&) {
            return;
        }
        fd = ::open(lock.c_str(), flags, 0600);
    }
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return;
        }
    }
    fd_ = fd;
}

StoreFileLock& StoreFileLock::operator=(StoreFileLock&& o) noexcept {
    if (this != &o) {
        // The lock held so far is given up before the other one is taken over.
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

// The lock file itself stays. Removing it would let one process lock the old file while another
// locks a new one of the same name.
StoreFileLock::~StoreFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor gives up the lock
}

// A thread must not call this again for a store it already holds, as std::mutex is not recursive.
StoreLock lock_store(const fs::path& p) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    // Different spellings, such as "a/../s.json" and "s.json", must lead to the same mutex. The
    // weak form also works for a store not yet written.
    fs::path key = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) key = p.lexically_normal();
    std::mutex* m;
    {
        // Held only for the lookup, so waiting on one busy store does not hold up the others.
        // Entries are not removed, so m stays valid after this is released.
        std::lock_guard<std::mutex> g(registry_mutex);
        auto& slot = registry[key.string()];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    std::unique_lock<std::mutex> guard(*m);
    return StoreLock(std::move(guard), StoreFileLock(p));
}

// Replaces an earlier ".broken" of the same store. A failure is swallowed, so that the caller can
// go on without the spare copy.
void keep_broken(const fs::path& p, std::string_view bytes) {
    fs::path b = p;
    b += ".broken";
    try {
        write_atomic(b, bytes);
    } catch (...) {
    }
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
    // Backslashes count as separators on every system here; otherwise "mods\..\..\x" would be
    // taken for a single name and its ".." parts missed.
    for (auto& c : norm)
        if (c == '\\') c = '/';
    if (norm.front() == '/') return false;
    for (auto& part : split(norm, '/')) {
        if (part.empty()) continue;  // doubled separators are harmless
        if (!is_safe_component(part)) return false;
    }
    return true;
}

// Works on the text alone: "/g" with "mods\a//b.jar" gives "/g/mods/a/b.jar". Links inside base
// are not looked at; is_inside_canonical resolves those.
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
    // Compares whole components, so "/a/bc" is not inside "/a/b" although the text begins the
    // same. A path equal to base counts as inside.
    auto bi = b.begin(), ci = c.begin();
    for (; bi != b.end(); ++bi, ++ci) {
        if (bi->empty()) continue;  // trailing separator
        if (ci == c.end() || *bi != *ci) return false;
    }
    return true;
}

// Replaced bytes cannot be recovered, so the text is for showing and not for opening the file
// again.
std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace dalvo
