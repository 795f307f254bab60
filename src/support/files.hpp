#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace dalvo {

namespace fs = std::filesystem;

// The system's text for an error, in the form the program shows everywhere: "No such file or directory (os error 2)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

std::optional<std::string> read_file(const fs::path& p);
std::string read_file_or_fail(const fs::path& p);  // fails with the system's error text
// Reads fd to its end and appends what it gives to out; more than limit bytes fail as EFBIG. Gives 0 or
// the system's error number.
int read_to_end(int fd, std::string& out, std::size_t limit = static_cast<std::size_t>(-1));

// A file the program did not write itself (the game folder's files, an instance's mods, a file the player
// picked), opened without ever waiting: only a regular file is opened, and a link counts as what it points
// at (judged on the open descriptor). Other programs write into the game folder, and a FIFO there would hold
// the reader for good, a device never end. The descriptor, or -1 with errno set (EISDIR for a folder, EINVAL
// for a FIFO, socket or device).
int open_regular(const fs::path& p);
// The whole of such a file when it is a regular file of at most cap bytes; none when it is missing, not a
// regular file, larger than cap or cannot be read. Nothing at the path is moved or removed.
std::optional<std::string> read_regular(const fs::path& p, std::size_t cap);
// The same, failing with the system's error text ("File too large (os error 27)" past the cap).
std::string read_regular_or_fail(const fs::path& p, std::size_t cap);
// The cap for the game's JSON documents (asset indexes, version documents, launcher profiles): the largest
// real ones hold well under a megabyte.
inline constexpr std::size_t kMaxGameDocument = 16u << 20;

// One of the program's own stores, read without ever waiting: it is opened without blocking and read
// only when it is a regular file. A FIFO, a socket or a device at the path would block the reader or
// never end; it is moved aside as "<name>.broken", so the next write can take its place, and the store
// reads as not there. A folder at the path is a store that cannot be read (EISDIR) and stays.
struct StoreFile {
    std::optional<std::string> bytes;  // none when there was nothing to read
    int error = 0;                     // why an existing file could not be read (the system's number), else 0
    bool not_a_file = false;           // a FIFO, socket or device stood at the path (and is set aside)
};
StoreFile read_store_file(const fs::path& p);

// Whether a new file is forced to disk before it takes its name: the program's stores and files that later
// runs trust without looking at them again are; caches, logs and copies that are checked again or made
// again on demand are left to the system.
enum class Sync { flush, lazy };

// The one way to write a whole file under a fixed name, also in a folder that other programs write into
// (the game folder, an instance folder): the bytes go into a fresh temporary sibling "<name>.<token>.tmp"
// (made exclusively, so no link, FIFO or file standing at any name is ever opened) that is then renamed
// over the name. Whatever stood there (a file, a link, a FIFO) is replaced, never written through or
// waited on, and a crash never leaves a torn file. Fails with the system's error text; the target is then
// untouched and the temporary file gone. The program's own files are private to the user (0600); files
// of the game and files written for the user pass 0644 or 0666 (the umask applies).
void write_atomic(const fs::path& p, std::string_view data, mode_t mode = 0600, Sync sync = Sync::flush);

// The same, written piece by piece: nothing is at the name until commit, and a file never committed is
// removed when the object goes.
class NewFile {
public:
    explicit NewFile(const fs::path& target, mode_t mode = 0600);  // fails with the system's error text
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    int fd() const { return fd_; }
    void write(std::string_view data);  // fails with the system's error text
    // Renames the file over its name (fails with the system's error text, and the file is gone). The
    // descriptor stays open until the object goes or release takes it.
    void commit(Sync sync);
    // The open descriptor, from now on the caller's to close: a committed log that goes on growing.
    int release();

private:
    fs::path target_;
    fs::path temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// A copy of the regular file from (opened as open_regular does: never waiting, a link counting as what it
// points at) made as a NewFile at to, with from's permission bits. Fails with the system's error text.
void copy_atomic(const fs::path& from, const fs::path& to, Sync sync = Sync::lazy);

// Copies the rest of in into out (copy_file_range, else read and write); 0 or the system's error number.
int copy_contents(int in, int out);

// A file written in place under a fixed name (a resumable ".part", a marker held while work runs), in a
// folder other programs write into: opened with flags (O_WRONLY or O_RDWR, with O_CREAT, O_TRUNC as the
// caller needs) but never through a link standing at the name (ELOOP) and never waiting, and only when it
// is a regular file (EISDIR for a folder, EINVAL for a FIFO, socket or device). The descriptor, blocking
// again, or -1 with errno set.
int open_in_place(const fs::path& p, int flags, mode_t mode = 0644);

// A temporary sibling of p, created exclusively and locked for as long as the descriptor is open.
struct OpenTemp {
    int fd = -1;
    fs::path path;
};
OpenTemp open_temp_sibling(const fs::path& p, mode_t mode = 0600);  // fails with the system's error text
// A fresh name for a temporary sibling of p ("<name>.<token>.tmp"); nothing is made.
fs::path temp_sibling_path(const fs::path& p);
// Whether a file name has the form of such a temporary sibling.
bool is_temp_sibling_name(std::string_view name);
// Temporary siblings this old or older, whose writer is gone, are left over from a killed process.
inline constexpr long kStaleTempSeconds = 10;
// Removes from one folder (not below it) the regular files whose names pass is_temp and that are left
// over: as old as kStaleTempSeconds and not locked by a writer.
void sweep_temp_siblings(const fs::path& dir, const std::function<bool(std::string_view)>& is_temp);
// The same for left-over temporary siblings and the files named in also.
void sweep_temp_siblings(const fs::path& dir, const std::vector<std::string>& also = {});
// Creates a folder with its parents, each new one private to the user (0700); fails with the system's
// error text.
void create_dirs(const fs::path& p);

// The lock between processes on one store: an exclusive advisory lock on the hidden ".<name>.lock" beside
// it, held while the object lives. Two launchers on one folder (or the launcher and a tool) then never
// interleave their read-modify-writes. When the lock file cannot be made (a read-only folder) or is not a
// regular file, nothing is locked: the store itself will fail or be read as before.
class StoreFileLock {
public:
    StoreFileLock() = default;
    explicit StoreFileLock(const fs::path& store);
    StoreFileLock(StoreFileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    StoreFileLock& operator=(StoreFileLock&& o) noexcept;
    StoreFileLock(const StoreFileLock&) = delete;
    StoreFileLock& operator=(const StoreFileLock&) = delete;
    ~StoreFileLock();

private:
    int fd_ = -1;
};
// Where that lock lives: ".<name>.lock" in the store's folder.
fs::path store_lock_path(const fs::path& store);

// Held around a whole read-modify-write of a store: one in-process mutex per store file (threads), then the
// store's file lock (other processes).
class StoreLock {
public:
    StoreLock(std::unique_lock<std::mutex> guard, StoreFileLock file) : guard_(std::move(guard)), file_(std::move(file)) {}
    StoreLock(StoreLock&&) noexcept = default;
    StoreLock& operator=(StoreLock&&) noexcept = default;

private:
    std::unique_lock<std::mutex> guard_;  // taken first, given up last
    StoreFileLock file_;
};
StoreLock lock_store(const fs::path& p);

// Keeps the bytes of a store that could not be read as "<name>.broken" beside it, so the next write
// cannot lose what was there. The bytes are the ones that were read, never what lies at the path now.
void keep_broken(const fs::path& p, std::string_view bytes);

// A single path component from outside data: not empty, not "." or "..", no "/" or "\" or NUL.
bool is_safe_component(std::string_view name);
// A relative path from outside data whose components are all safe ("/" and "\" both separate).
bool is_safe_relative(std::string_view rel);
// base / rel, or none when rel is not a safe relative path.
std::optional<fs::path> join_inside(const fs::path& base, std::string_view rel);
// Whether the canonical form of p (symlinks and ".." resolved; missing tail components allowed)
// lies inside the canonical form of base.
bool is_inside_canonical(const fs::path& base, const fs::path& p);

// The path as UTF-8 text for the page; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p);

}  // namespace dalvo
