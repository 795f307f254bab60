/*
 * Looks a setting up in the instance's overrides first and in the launcher's settings second.
 */
#include "game/java/java.hpp"
#include "settings/settings.hpp"

namespace dalvo::game {

Json effective_setting(const Instance& inst, const std::string& key) {
    if (inst.overrides.is_object()) {
        auto it = inst.overrides.find(key);
        // A key that is present with null still counts as an override.
        if (it != inst.overrides.end()) return *it;
    }
    return get_setting(key);
}

std::uint64_t effective_number(const Instance& inst, const std::string& key) {
    Json v = effective_setting(inst, key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // Negative numbers, fractions and text all give 0; -5 would otherwise wrap to a huge value.
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        return i < 0 ? 0 : static_cast<std::uint64_t>(i);
    }
    return 0;
}

}  // namespace dalvo::game
