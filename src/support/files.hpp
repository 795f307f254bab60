#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace dalvo {

namespace fs = std::filesystem;

// The system's text for an error, in the form the program shows everywhere: "No such file or directory (os error 2)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

std::optional<std::string> read_file(const fs::path& p);
std::string read_file_or_fail(const fs::path& p);  // fails with the system's error text

// Writes a whole file crash-safely: a sibling "<name>.tmp" is written, flushed to disk and renamed over
// the target. Fails with the system's error text; the target is untouched on failure.
void write_atomic(const fs::path& p, std::string_view data);
// Plain in-place write (for files whose format demands it); fails with the system's error text.
void write_file(const fs::path& p, std::string_view data);

// Creates a folder with its parents; fails with the system's error text.
void create_dirs(const fs::path& p);

// One in-process mutex per store file, so read-modify-write cycles on a store never interleave.
std::unique_lock<std::mutex> lock_store(const fs::path& p);

// Keeps a store that exists but cannot be read as "<name>.broken" beside it, so the next write
// cannot lose what was there.
void keep_broken(const fs::path& p);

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
