#pragma once
#include <filesystem>
#include <mutex>

namespace dalvo {

namespace fs = std::filesystem;

// A record of the temporary files one operation makes beside the files they become (".part" files of
// downloads, extracted files, fetched packs), anywhere on the disk, so that those a killed process left
// can be told from other files and removed. Each record is a file "files.<token>.tmp" in the folder
// "pending" of the data folder, holding the paths one after another, each ended by a NUL; it stays
// locked while its operation runs and goes when the operation ends. A path is added after its file was
// made, so a record never names a file that was there before.
fs::path pending_dir(const fs::path& data_dir);
class TempRecord {
public:
    explicit TempRecord(fs::path pending) : dir_(std::move(pending)) {}
    ~TempRecord();
    TempRecord(const TempRecord&) = delete;
    TempRecord& operator=(const TempRecord&) = delete;
    // Adds a file this operation has just made (the record is made on the first call); fails with the
    // system's error text.
    void add(const fs::path& p);

private:
    fs::path dir_;
    fs::path path_;
    int fd_ = -1;
    std::mutex m_;
};
// Whether a record whose operation is gone names p: p is a temporary file left by a killed process.
bool recorded_leftover(const fs::path& pending, const fs::path& p);
// Removes the files named by records whose operation is gone (a file its writer still holds locked
// stays), then those records; records as fresh as kStaleTempSeconds are left for later.
void sweep_recorded(const fs::path& pending);

}  // namespace dalvo
