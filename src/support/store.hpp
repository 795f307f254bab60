#pragma once
// Reading and writing the program's JSON stores. Writes are crash-safe (sibling file, flush, rename);
// a store that exists but cannot be read is kept as "<name>.broken" before anything can replace it.
// Callers hold lock_store(path) around a whole read-modify-write.
#include <filesystem>
#include <optional>
#include <string>

#include "support/json.hpp"

namespace dalvo {

struct StoreRead {
    bool exists = false;       // the file was there and could be opened
    std::optional<Json> doc;   // the parsed document; none when missing or unreadable
    std::string fault;         // why an existing file could not be read (empty when it could)
    std::string text;          // the bytes that were read (for keep_broken)
};

// Strict read (a BOM, bad UTF-8, a duplicate key or trailing text make it unreadable).
StoreRead read_store(const std::filesystem::path& p);
// Pretty form (two-space indent, no trailing newline), crash-safe write; fails with the system's text.
void write_store(const std::filesystem::path& p, const Json& doc);

}  // namespace dalvo
