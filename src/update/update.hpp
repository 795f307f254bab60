#pragma once
// The launcher's self-update: the signed manifest on the maker's web site, the download into `Pending`,
// and the install that replaces the running program's file and starts the new one.
#include <filesystem>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::update {

// Semantic versions: whether `candidate` is strictly newer than `running` (pre-releases below their
// release, build metadata last). Fails with a text when either is no semantic version or is longer
// than 256 characters.
bool is_newer(const std::string& candidate, const std::string& running);

// "2026-12-01T09:05:03.250+02:00" → "2026-12-01 9:05:03.25 +02:00:00"; none when it is no RFC 3339 date
// or is longer than 256 characters.
std::optional<std::string> format_pub_date(const std::string& rfc3339);

// The updater's public key (Base64 of a minisign public-key file); the built-in one unless replaced.
void set_updater_key(std::optional<std::string> key);
std::string updater_key();
// The program file an install replaces; the running program unless replaced (tests, tools).
void set_install_target(std::optional<std::filesystem::path> path);
std::filesystem::path install_target();

// Unpacks the release tarball: exactly one regular file "dalvo-launcher", at most 256 MiB.
std::string unpack_release(const std::string& tarball);
// Replaces `target` with `program` (an ELF of the running program's class and machine) through a
// temporary sibling renamed over it; on failure the target and its folder are as they were.
void replace_program(const std::filesystem::path& target, const std::string& program);

void register_update_commands(CommandTable& t);

}  // namespace dalvo::update
