#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace dalvo {

namespace fs = std::filesystem;

class TempRecord;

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
// (the game folder, an instance folder): the bytes go into a fresh temporary sibling (temp_sibling_path,
// made exclusively, so no link, FIFO or file standing at any name is ever opened) that is then renamed
// over the name. Whatever stood there (a file, a link, a FIFO) is replaced, never written through or
// waited on, and a crash never leaves a torn file. Fails with the system's error text; the target is then
// untouched and the temporary file gone. The program's own files are private to the user (0600); files
// of the game and files written for the user pass 0644 or 0666 (the umask applies).
void write_atomic(const fs::path& p, std::string_view data, mode_t mode = 0600, Sync sync = Sync::flush);

// The same, written piece by piece: nothing is at the name until commit, and a file never committed is
// removed when the object goes. The temporary is named in the process's record of temporaries
// (record_temporaries_in) before it is made, so a process killed before the rename leaves nothing that the
// next start does not clear.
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
    void forget_temp();
    fs::path target_;
    fs::path temp_;
    int fd_ = -1;
    bool committed_ = false;
    std::shared_ptr<TempRecord> record_;  // the process's record, which names temp_ while it stands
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

// Whether the name p (a link standing there counting as itself) still stands for the file fd has open.
bool names_file(const fs::path& p, int fd);

// p with suffix added to its name; a name that would then pass the 255 bytes a file name may have loses
// the end of what it had first (whole UTF-8 characters), so a temporary name under a fixed form (".part")
// fits beside any file whose own name is valid.
fs::path with_suffix_fitting(const fs::path& p, std::string_view suffix);

// A new file made exclusively (so nothing standing at the name, a link or a FIFO, is ever opened) at a
// fresh name that fresh gives, and locked for as long as the descriptor is open: a start-up sweep never
// takes a file that is being written. A name found taken is passed over for the next (16 at most).
// named sees each name before the file is made there, not_made each name where it then was not; fails
// with the system's error text.
struct OpenTemp {
    int fd = -1;
    fs::path path;
};
OpenTemp open_new_locked(const std::function<fs::path()>& fresh, mode_t mode,
                         const std::function<void(const fs::path&)>& named = {},
                         const std::function<void(const fs::path&)>& not_made = {});
// Eight random lowercase letters and digits.
std::string temp_token();
// A fresh name for a temporary sibling of p, ".dalvo-<token>.tmp" in p's folder; nothing is made. The name
// is short whatever p's own name is (a name of 255 bytes, the most a file name may have, is still written),
// and its form is the launcher's alone: no other program names its files so, so the start-up sweep can
// take every left-over one and nothing of the player's, the game's or another launcher's.
fs::path temp_sibling_path(const fs::path& p);
// Whether a file name has the form of such a temporary sibling.
bool is_temp_sibling_name(std::string_view name);
// Whether a file name has the form that earlier versions gave a temporary sibling, "<name>.<token>.tmp",
// and, when of is given, whether <name> is of. Another program may name its own files so: only in the
// launcher's own folders, or for the names of the launcher's own files, is such a file surely one of ours.
bool is_legacy_temp_name(std::string_view name, std::string_view of = {});
// Temporary siblings this old or older, whose writer is gone, are left over from a killed process.
inline constexpr long kStaleTempSeconds = 10;
// Removes from one folder (not below it) the regular files whose names pass is_temp and that are left
// over: as old as kStaleTempSeconds and not locked by a writer.
void sweep_temp_siblings(const fs::path& dir, const std::function<bool(std::string_view)>& is_temp);
// Called by NewFile just before a file takes its name; none outside tests (where it stands in for a
// process killed at that moment).
extern void (*before_rename_hook)(const fs::path& target);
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
