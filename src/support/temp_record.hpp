#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "support/files.hpp"

namespace dalvo {

namespace fs = std::filesystem;

// A record of the temporary files one operation makes beside the files they become (".part" files of
// downloads, extracted files, fetched packs), anywhere on the disk, so that those a killed process left
// can be told from other files and removed. Each record is a file "files.<token>.tmp" in the folder
// "pending" of the data folder, holding the paths one after another, each ended by a NUL; a path struck
// out again is written once more after an empty entry ("\0<path>\0"). A record stays locked while its
// operation runs and goes when the operation ends.
// A temporary is named in the record before it is made (create, open_sibling), so a kill at any moment
// leaves no temporary that no record names; a name found taken when the file is made belongs to someone
// else and is struck out, so a record never names a file that was there before.
fs::path pending_dir(const fs::path& data_dir);
class TempRecord {
public:
    explicit TempRecord(fs::path pending) : dir_(std::move(pending)) {}
    ~TempRecord();
    TempRecord(const TempRecord&) = delete;
    TempRecord& operator=(const TempRecord&) = delete;
    // Makes the new file p (flags | O_CREAT | O_EXCL | O_NOFOLLOW), naming it here first: its descriptor,
    // or -1 with errno when it cannot be made (EEXIST: the name is someone else's and is struck out).
    // Fails with the system's error text when the record cannot be written.
    int create(const fs::path& p, int flags, mode_t mode);
    // A temporary sibling of target made and locked as open_temp_sibling does, named here first; fails
    // with the system's error text.
    OpenTemp open_sibling(const fs::path& target, mode_t mode = 0600);
    // Names a file this operation is about to make, or has just made, in the record (the record is made
    // on the first call); fails with the system's error text.
    void add(const fs::path& p);
    // Strikes out a name added before whose file this operation did not make.
    void strike(const fs::path& p);
    // For the process's record of temporaries: names a temporary about to be made, never failing (false
    // when the record cannot be written; the record is then as it was).
    bool note(const fs::path& p) noexcept;
    // Drops a temporary noted before that has taken its name or is gone. The record goes as soon as it
    // names no temporary still standing (a name noted later starts a new one); once names that are done
    // fill most of it, it is written anew with only the names that still stand.
    void done(const fs::path& p) noexcept;
    // Removes the record when it names no temporary still standing (true, also when there is none); a
    // name noted later starts a new one. A record that still names a temporary stays for the next start.
    bool close_if_clear() noexcept;

private:
    void append(std::string entry);
    void append_locked(std::string_view entry);
    void renew();
    void close_locked() noexcept;
    fs::path dir_;
    fs::path path_;
    int fd_ = -1;
    std::size_t size_ = 0;          // bytes in the record
    pid_t owner_ = 0;               // the process that made it
    std::set<std::string> noted_;   // names noted and not yet done
    std::size_t noted_bytes_ = 0;   // what they take in the record
    bool added_ = false;            // names added for an operation, which stay until the operation ends
    std::mutex m_;
};

// The record of the temporaries this process writes through NewFile (write_atomic, copy_atomic), wherever
// they are: made in pending with the first one, gone when the process ends. A process killed before a
// rename leaves its temporary named there, and the next start's sweep takes it without walking the
// folders that writers may leave one in (libraries, versions, the runtimes). The application sets it to
// its data folder's pending folder when it starts; forget_temporaries_record(pending) stops the recording
// there (a later application may have set another).
void record_temporaries_in(const fs::path& pending);
void forget_temporaries_record(const fs::path& pending);
// At the process's end: the record of its temporaries goes when it names none still standing (a writer
// still running keeps it, as a kill would leave it for the next start's sweep).
void close_temporaries_record() noexcept;
// The record NewFile names its temporaries in, or none.
std::shared_ptr<TempRecord> temporaries_record();
// Which records name p: none (the file is no temporary of the launcher's), one of an operation still running
// (that operation is making or writing it, also when records of gone ones name it too: it has taken over
// what a killed process left), or only records whose operation is gone (p is a temporary a killed process
// left; an operation still running may be taking it over just now).
enum class Recorded { none, live, leftover };
Recorded recorded_as(const fs::path& pending, const fs::path& p);
// Every path the records name, of operations still running and of gone ones alike: each is a temporary of
// the launcher's (one an operation is making or writing, or one the next start's sweep removes), never a
// file to keep.
std::set<std::string> recorded_paths(const fs::path& pending);
// Removes the files named by records whose operation is gone (a file its writer still holds locked
// stays), then those records; records as fresh as kStaleTempSeconds are left for later.
void sweep_recorded(const fs::path& pending);

}  // namespace dalvo
