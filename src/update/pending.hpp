#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "support/json.hpp"

namespace dalvo::update {

// A downloaded release waiting to be installed.
struct Downloaded {
    std::string version;
    std::string signature;  // the release's detached signature text
    Json data;              // the self-updater's own description of the release
    std::string bytes;      // the installer
};

struct Pending {
    std::mutex mutex;
    std::optional<Downloaded> value;
};

}  // namespace dalvo::update
