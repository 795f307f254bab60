#pragma once
#include <stdexcept>
#include <string>

namespace dalvo {

// The one error channel of the core: a command fails with exactly this text, which the page shows as is.
struct Error : std::runtime_error {
    explicit Error(std::string text) : std::runtime_error(std::move(text)) {}
};

[[noreturn]] inline void fail(std::string text) { throw Error(std::move(text)); }

}  // namespace dalvo
