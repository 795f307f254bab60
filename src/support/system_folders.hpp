#pragma once
// The system's own folders (/proc, /sys, /dev): their files are a process's environment, devices and
// kernel state, never a player's files, so a link into one of them is never followed when the launcher
// copies or packs a player's folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dalvo {

// Whether an absolute path with its links resolved lies in /proc, /sys or /dev (or is one of them).
bool is_system_folder(std::string_view real);

// The real path of p (every link resolved, a chain to its end); none when it cannot be resolved (missing,
// a dangling link, a loop) or when any step of it enters a system folder: a link into one, a chain of
// links ending in one, or a path through one (/proc/self/root, /dev/fd/N) that leads out again.
std::optional<std::string> resolve_outside_system(const std::filesystem::path& p);

}  // namespace dalvo
