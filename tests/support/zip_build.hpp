#pragma once
// Builds small ZIP archives (jars, installers) for tests, with libzip.
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dalvo::test {

// Writes an archive holding the entries in the given order (names ending in "/" become folder entries).
inline void write_zip(const std::filesystem::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    for (auto& [name, data] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip keeps the pointer until zip_close, so hand it a copy it frees itself.
        void* buf = std::malloc(data.size() ? data.size() : 1);
        std::memcpy(buf, data.data(), data.size());
        zip_source_t* s = zip_source_buffer(z, buf, data.size(), 1);
        if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (s) zip_source_free(s);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed for " + name);
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("zip_close failed");
    }
}

}  // namespace dalvo::test
