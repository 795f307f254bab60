#include "support/store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "support/files.hpp"

namespace dalvo {

StoreRead read_store(const std::filesystem::path& p) {
    StoreRead r;
    StoreFile f = read_store_file(p);
    auto& bytes = f.bytes;
    if (!bytes) {
        // A file that is there but cannot be read is not "missing"; neither is a FIFO or device set aside.
        if (f.not_a_file) {
            r.exists = true;
            r.fault = "not a regular file";
        } else if (f.error != 0) {
            r.exists = true;
            r.fault = "cannot be read";
        }
        return r;
    }
    r.exists = true;
    auto parsed = parse_strict(*bytes);
    if (!parsed.value) {
        r.fault = parsed.message;
        keep_broken(p, *bytes);
        return r;
    }
    r.text = std::move(*bytes);
    r.doc = std::move(parsed.value);
    return r;
}

void write_store(const std::filesystem::path& p, const Json& doc) { write_atomic(p, pretty(doc)); }

}  // namespace dalvo
