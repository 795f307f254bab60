#pragma once
// The built-in application configuration: product identity, the one window, the page's security policy,
// the schemes the page is served under, the host functions open to the page, the self-updater's
// settings and the default icon. Fixed at build time; only the picture scope widens at run time.
#include <cstdint>
#include <string>
#include <vector>

namespace dalvo::assets {
class AssetSet;
}

namespace dalvo::config {

inline constexpr const char* product_name = "Dalvo Launcher";
inline constexpr const char* package_name = "dalvo-launcher";

// Schemes: the embedded page and the local pictures.
inline constexpr const char* app_scheme = "dalvo";
inline constexpr const char* app_origin = "dalvo://app";
inline constexpr const char* start_page = "dalvo://app/index.html";
inline constexpr const char* picture_scheme = "dvasset";
inline constexpr const char* picture_origin = "dvasset://localhost";

struct Rgba {
    std::uint8_t r, g, b, a;
};

struct WindowConfig {
    std::string label = "main";
    std::string title = product_name;
    std::string content = "index.html";
    int width = 1180;
    int height = 720;
    int min_width = 960;
    int min_height = 600;
    bool centered = true;
    bool decorations = false;  // frameless: the page draws its own title bar
    bool shadow = true;
    Rgba background{7, 9, 20, 255};  // #070914
    bool resizable = true;
    bool visible = true;
    bool file_drop = true;
    bool zoom_hotkeys = false;
    bool devtools = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key;
    std::string windows_install_mode = "passive";
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string authors;
    WindowConfig window;
    std::string base_policy;  // the page's policy before script-src is added
    std::vector<std::string> picture_scope;  // build-time patterns; "$APPDATA/game/**"
    std::vector<std::string> granted;        // host functions the page may call besides the commands
    UpdaterConfig updater;
    const assets::AssetSet* assets = nullptr;
    std::string icon_png;  // the default window icon (PNG), empty when none
};

// The page's security policy: default-src, img-src, style-src, font-src and connect-src, in that order.
std::string base_policy();

// Host functions of the page-side API that the page may call.
const std::vector<std::string>& granted_host_functions();
bool host_function_granted(const std::string& name);

// The icons built into the program ("/32x32.png", "/128x128.png", "/icon.png").
const assets::AssetSet& icons();

// Builds the whole context; fixed data, so it only fails when memory runs out.
Context generate_context();

}  // namespace dalvo::config
