/*
 * Assembles the launcher's built-in settings into one Context value. generate_context combines
 * build-time constants with the content policy and the host function list from the helpers above
 * it. Fields it does not touch, such as the window, keep their header defaults. The host function
 * list is built once and then only read, so the lookup and the context work from the same names.
 */
#include "app_config.hpp"

#include <algorithm>

#include "assets/assets.hpp"
#include "build_config.hpp"

namespace dalvo::config {

std::string base_policy() {
    // Starting from a std::string makes every following + a concatenation, since two bare literals
    // cannot be added.
    return std::string("default-src 'self'; ") +
           "img-src 'self' data: https: " + picture_scheme + ":; " +
           "style-src 'self' 'unsafe-inline'; " +
           "font-src 'self'; " +
           // The native bridge needs no address; 'self' lets the page's own origin answer fetches
           // (the loopback bridge of the page tests lives there).
           "connect-src 'self'";
}

const std::vector<std::string>& granted_host_functions() {
    static const std::vector<std::string> list = {
        "window.minimize", "window.toggleMaximize", "window.hide",     "window.show",
        "window.unminimize", "window.setFocus",    "window.close",    "window.startDragging",
        "app.getVersion",  "event.listen",
    };
    return list;
}

bool host_function_granted(const std::string& name) {
    const auto& l = granted_host_functions();
    return std::find(l.begin(), l.end(), name) != l.end();
}

Context generate_context() {
    Context c;
    c.product_name = product_name;
    c.version = DALVO_VERSION;
    c.identifier = DALVO_IDENTIFIER;
    c.package_name = package_name;
    c.authors = DALVO_OWNER;
    c.base_policy = base_policy();
    c.picture_scope = {"$APPDATA/game/**"};
    c.granted = granted_host_functions();
    c.updater.endpoints = {std::string("https://") + DALVO_DOMAIN + "/downloads/dalvo-launcher/latest.json"};
    c.updater.public_key = DALVO_UPDATER_PUBKEY;
    c.assets = &assets::embedded();
    // Without this picture icon_png stays empty and the context is still returned.
    if (auto png = icons().get("/128x128.png")) c.icon_png = std::move(*png);
    return c;
}

}  // namespace dalvo::config
