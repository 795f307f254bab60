#pragma once
// The web interface travels inside the executable: each file compressed with brotli on its own, keyed by
// its path ("/app.js"), with the SHA-256 hashes of the scripts for the page's security policy. This
// module holds the set's type, the serving rules the shell applies to every request of the page, and the
// check that guards the local-picture scheme.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalvo::assets {

struct Asset {
    std::string_view path;  // "/index.html"
    const unsigned char* data = nullptr;
    std::size_t size = 0;  // compressed bytes
};

class AssetSet {
public:
    AssetSet(std::vector<Asset> files, std::vector<std::string> script_hashes,
             std::map<std::string, std::vector<std::string>> page_hashes);

    // The plain bytes of the file with exactly that key; none when missing or when its stream is damaged.
    std::optional<std::string> get(std::string_view path) const;
    const Asset* find(std::string_view path) const;
    const std::vector<Asset>& list() const { return files_; }
    // The script hashes ("'sha256-...'", sorted) followed by the inline-script hashes of that page.
    std::vector<std::string> script_hashes(std::string_view page) const;
    const std::vector<std::string>& all_script_hashes() const { return script_hashes_; }

private:
    std::vector<Asset> files_;
    std::map<std::string, std::size_t, std::less<>> index_;
    std::vector<std::string> script_hashes_;
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

// The interface's files as built into this program.
const AssetSet& embedded();

// Brotli decompression of a whole stream; none on any decoding error (a truncated stream included).
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

// "'sha256-<base64>'" of a script, taken over its text with every CR LF turned into LF.
std::string script_hash(std::string_view text);

struct Response {
    bool ok = false;
    std::string key;           // the asset that answered ("/index.html")
    std::string content_type;  // bare MIME type
    std::string body;          // the plain file, or the error text
    std::optional<std::string> csp;  // on HTML pages
};

// Serves one request path of the page's own origin (query and fragment already removed): trailing "/"
// dropped, percent-decoded, then the path, path + ".html", path + "/index.html", "/index.html".
// A miss everywhere gives ok=false with "asset not found: " and the path.
Response serve(const AssetSet& set, std::string_view request_path, std::string_view base_policy);

// The page's policy: the base directives with 'self' and the hashes added to script-src.
std::string page_policy(std::string_view base_policy, const std::vector<std::string>& hashes);

// MIME type from the key's extension, else from the first bytes.
std::string content_type(std::string_view key, std::string_view content);

std::string percent_decode(std::string_view s);

// The local-picture scheme: the absolute file path an address names ("dvasset://localhost/<encoded path>"
// or its path part alone), none when it is not an absolute path.
std::optional<std::filesystem::path> picture_path(std::string_view url_path);

}  // namespace dalvo::assets

namespace dalvo {
class AssetScope;
}

namespace dalvo::assets {

// The largest local picture served. The launcher's own pictures stay far below it (an instance banner
// is at most 12 MiB, skins and game textures are kilobytes), while every request that reads a file
// whole into memory stays bounded.
inline constexpr std::uint64_t kMaxPictureBytes = 16u << 20;

// The picture type of a file from its first bytes (PNG, JPEG, GIF, WebP), none for anything else. The
// file's name does not count: the game's asset objects have no extension, and a name can lie.
std::optional<std::string> picture_type(std::string_view head);

// Serves one local picture: only a regular file whose canonical path (links and ".." resolved) lies in
// an admitted folder, of at most kMaxPictureBytes, whose first bytes are those of a PNG, JPEG, GIF or
// WebP picture; the content type is the one the bytes show. Anything else is refused with a text that
// names no reason beyond "not allowed".
Response serve_picture(const AssetScope& scope, const std::filesystem::path& file);

}  // namespace dalvo::assets
