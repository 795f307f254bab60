/*
 * Turns a version document into the list of files one launch needs, then reads the asset index and
 * unpacks native libraries from those files. plan_game_files filters libraries through rules_allow
 * and fills the downloads, the class path and the native jars of a GameFiles. list_asset_objects
 * and extract_natives work on files already on disk, so the planned downloads have to be finished
 * before they run. Names taken from the document become paths through safe_name, confined or a hex
 * check, and a bad one ends the operation with an error.
 */
#include <zip.h>

#include <unistd.h>

#include <cstdio>

#include "game/rules/rules.hpp"
#include "net/endpoints.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/zip_reader.hpp"

namespace dalvo::game {

// An unknown feature reads as false, so a rule that wants it to be false still matches.
bool LaunchFeatures::value(const std::string& name) const {
    if (name == "is_quick_play_multiplayer") return is_quick_play_multiplayer;
    if (name == "has_quick_plays_support") return has_quick_plays_support;
    return false;
}

void fail_unsafe_path(const std::string& name) { fail("Недопустимий шлях у файлах гри: " + lossy_utf8(name)); }

fs::path confined(const fs::path& base, const std::string& rel) {
    auto p = join_inside(base, rel);
    if (!p) fail_unsafe_path(rel);
    return *p;
}

// Returns its own argument, so the check can sit inside a path expression; the reference is valid
// only as long as the string passed in.
const std::string& safe_name(const std::string& name) {
    if (!is_safe_component(name)) fail_unsafe_path(name);
    return name;
}

namespace {

// Conditions narrow a rule: each one present must hold, and a missing or wrongly typed one
// restricts nothing. A rule without conditions therefore matches everywhere.
bool rule_matches(const Json& rule, const LaunchFeatures& features) {
    if (auto os = rule.find("os"); os != rule.end() && os->is_object()) {
        auto name = os->find("name");
        if (name != os->end() && name->is_string() && name->get<std::string>() != platform::os().rule_os_name)
            return false;
        // Only "x86" is turned down; other arch values are ignored.
        auto arch = os->find("arch");
        if (arch != os->end() && arch->is_string() && arch->get<std::string>() == "x86") return false;
    }
    if (auto f = rule.find("features"); f != rule.end() && f->is_object()) {
        for (auto it = f->begin(); it != f->end(); ++it) {
            // A value that is not a boolean counts as false, so "yes" matches when the feature is
            // off.
            bool wanted = it->is_boolean() && it->get<bool>();
            if (features.value(it.key()) != wanted) return false;
        }
    }
    return true;
}

// Follows the keys down nested objects and gives nothing as soon as a step is missing, is not an
// object, or the last value is not a string.
std::optional<std::string> text_at(const Json& j, std::initializer_list<const char*> keys) {
    const Json* cur = &j;
    for (const char* k : keys) {
        if (!cur->is_object()) return std::nullopt;
        auto it = cur->find(k);
        if (it == cur->end()) return std::nullopt;
        cur = &*it;
    }
    if (!cur->is_string()) return std::nullopt;
    return cur->get<std::string>();
}

// Same walk as text_at, but the result points into j and must not outlive it.
const Json* object_at(const Json& j, std::initializer_list<const char*> keys) {
    const Json* cur = &j;
    for (const char* k : keys) {
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(k);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur->is_object() ? cur : nullptr;
}

// plan_game_files passes a null value through item when the document has no assetIndex, so a
// non-object simply yields no digest.
std::optional<std::string> sha1_of(const Json& obj) {
    if (!obj.is_object()) return std::nullopt;
    return get_string(obj, "sha1");
}

std::optional<std::uint64_t> size_of(const Json& obj) {
    if (!obj.is_object()) return std::nullopt;
    return get_u64(obj, "size");
}

DownloadItem item(fs::path path, std::string url, const Json& from) {
    DownloadItem d;
    d.path = std::move(path);
    d.url = std::move(url);
    d.sha1 = sha1_of(from);
    d.size = size_of(from);
    return d;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // An empty pattern would match at every position, and with an empty replacement the loop would
    // never advance.
    if (from.empty()) return s;
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Skips the inserted text, so a replacement that contains the pattern is not expanded
        // again.
        pos += to.size();
    }
    return s;
}

}  // namespace

// The last matching rule decides. With an allow for all followed by a disallow for "osx", another
// system skips the second rule and stays allowed, while osx ends up refused. No rules array means
// allowed, but an empty array means refused.
bool rules_allow(const Json& rules, const LaunchFeatures& features) {
    if (!rules.is_array()) return true;
    bool result = false;
    for (const auto& rule : rules) {
        if (!rule.is_object()) {
            // A malformed rule counts as a refusal until a later matching rule allows again.
            result = false;
            continue;
        }
        if (!rule_matches(rule, features)) continue;
        auto action = rule.find("action");
        result = action != rule.end() && action->is_string() && action->get<std::string>() == "allow";
    }
    return result;
}

// Builds the Maven repository path: "org.lwjgl:lwjgl:3.3.1:natives-linux" gives
// "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar". Dots become slashes in the group alone,
// and parts after the fourth are ignored. The result is not checked here; plan_game_files passes
// it through confined.
std::optional<std::string> library_path(const std::string& name) {
    auto parts = split(name, ':');
    if (parts.size() < 3) return std::nullopt;
    const std::string& group = parts[0];
    const std::string& artifact = parts[1];
    const std::string& version = parts[2];
    std::string file = parts.size() == 3 ? artifact + "-" + version + ".jar"
                                         : artifact + "-" + version + "-" + parts[3] + ".jar";
    return replace_all(group, ".", "/") + "/" + artifact + "/" + version + "/" + file;
}

std::optional<std::string> expand_logging_argument(const std::optional<std::string>& argument, const fs::path& path) {
    if (!argument) return std::nullopt;
    return replace_all(*argument, "${path}", path_text(path));
}

GameFiles plan_game_files(const Json& doc, const fs::path& game_dir, const std::string& version,
                          const LaunchFeatures& features) {
    GameFiles g;
    // safe_name runs before the version is used again in the jar's file name below.
    g.version_dir = game_dir / "versions" / safe_name(version);
    g.client_jar = g.version_dir / (version + ".jar");

    auto client_url = text_at(doc, {"downloads", "client", "url"});
    // Finding the address also proves that downloads.client is an object, so the pointer taken
    // next is not null.
    if (!client_url) fail("Немає файлу гри");
    const Json* client = object_at(doc, {"downloads", "client"});
    g.downloads.push_back(item(g.client_jar, *client_url, *client));

    g.libraries_dir = game_dir / "libraries";
    auto libs = doc.find("libraries");
    if (libs != doc.end() && libs->is_array()) {
        for (const auto& lib : *libs) {
            if (!lib.is_object()) continue;  // nothing usable in it
            auto rules = lib.find("rules");
            // A library without rules is passed as a null value, which rules_allow accepts.
            if (!rules_allow(rules == lib.end() ? Json() : *rules, features)) continue;
            std::string name = get_string(lib, "name").value_or("");

            // Native jar of this system.
            if (auto classifier = text_at(lib, {"natives", platform::os().natives_key})) {
                // For example, "natives-windows-${arch}" becomes "natives-windows-64", the key
                // looked up among the classifiers.
                std::string cls = replace_all(*classifier, "${arch}", "64");
                const Json* classifiers = object_at(lib, {"downloads", "classifiers"});
                if (classifiers) {
                    auto c = classifiers->find(cls);
                    if (c != classifiers->end() && c->is_object()) {
                        auto url = get_string(*c, "url");
                        auto path = get_string(*c, "path");
                        if (url && path) {
                            fs::path p = confined(g.libraries_dir, *path);
                            g.downloads.push_back(item(p, *url, *c));
                            // Native jars stay off the class path; this list is the input of
                            // extract_natives. The same library may still add its own jar below.
                            g.native_jars.push_back(p);
                        }
                    }
                }
            }

            // The library's own jar.
            const Json* artifact = object_at(lib, {"downloads", "artifact"});
            if (artifact) {
                auto rel = get_string(*artifact, "path");
                // Without a stated path, the place is worked out from the library's name.
                if (!rel) rel = library_path(name);
                auto url = get_string(*artifact, "url");
                if (rel && url) {
                    fs::path p = confined(g.libraries_dir, *rel);
                    // An empty address plans no download, yet the jar still joins the class path.
                    if (!url->empty()) g.downloads.push_back(item(p, *url, *artifact));
                    g.class_path.push_back(p);
                }
            } else if (auto base = get_string(lib, "url")) {
                // Reached only when there is no artifact object. The address is the base without
                // trailing slashes plus the Maven path, and the digest and size, if given, come
                // from the library entry itself.
                if (auto rel = library_path(name)) {
                    fs::path p = confined(g.libraries_dir, *rel);
                    std::string b = *base;
                    while (!b.empty() && b.back() == '/') b.pop_back();
                    g.downloads.push_back(item(p, b + "/" + *rel, lib));
                    g.class_path.push_back(p);
                }
            }
        }
    }

    // A loader's own jar takes the client jar's place on the class path. The client jar remains
    // among the downloads, and no download is planned here for the loader's jar.
    if (auto id = get_string(doc, "loaderId")) {
        g.loader_id = *id;
        g.class_path_jar = game_dir / "versions" / safe_name(*id) / (*id + ".jar");
    } else {
        g.class_path_jar = g.client_jar;
    }
    // Java takes the first match on the class path, so libraries win over this jar when both hold
    // the same class.
    g.class_path.push_back(g.class_path_jar);

    g.assets_dir = game_dir / "assets";
    g.asset_index_id = text_at(doc, {"assetIndex", "id"}).value_or("legacy");
    // The id comes from the document and becomes a file name, so it is checked like the version.
    g.asset_index_path = g.assets_dir / "indexes" / (safe_name(g.asset_index_id) + ".json");
    {
        const Json* ai = object_at(doc, {"assetIndex"});
        g.downloads.push_back(item(g.asset_index_path, text_at(doc, {"assetIndex", "url"}).value_or(""),
                                   ai ? *ai : Json()));
    }

    if (const Json* file = object_at(doc, {"logging", "client", "file"})) {
        std::string id = get_string(*file, "id").value_or("client.xml");
        fs::path p = g.assets_dir / "log_configs" / safe_name(id);
        g.downloads.push_back(item(p, get_string(*file, "url").value_or(""), *file));
        // The argument is set only together with its file, because ${path} has to point at the
        // planned location p.
        g.logging_argument = expand_logging_argument(text_at(doc, {"logging", "client", "argument"}), p);
    }
    return g;
}

// A value that is not an object or has no hash is skipped, while a hash that is not plain hex
// fails the whole listing. A hash starting "ab12" is stored under objects/ab/ by its full name,
// and the address ends the same way.
std::optional<DownloadItem> asset_download(const Json& value, const fs::path& assets_dir) {
    if (!value.is_object()) return std::nullopt;
    auto hash = get_string(value, "hash");
    if (!hash) return std::nullopt;
    // An object's place and address come from its hash, so only a plain hex digest is acceptable.
    bool hex = hash->size() >= 2;
    // The cast matters: isxdigit is undefined for negative char values, which bytes above 127 can
    // be.
    for (char c : *hash)
        if (!std::isxdigit(static_cast<unsigned char>(c))) hex = false;
    if (!hex) fail_unsafe_path(*hash);
    std::string prefix = hash->substr(0, 2);
    DownloadItem d;
    d.path = assets_dir / "objects" / prefix / *hash;
    std::string base = net::endpoint({"mojang_assets", "https://resources.download.minecraft.net"});
    while (!base.empty() && base.back() == '/') base.pop_back();
    d.url = base + "/" + prefix + "/" + *hash;
    // The name is itself the expected digest, so the download can be checked without another
    // field.
    d.sha1 = *hash;
    d.size = get_u64(value, "size");
    return d;
}

// The keys of the index are not used, and two keys with the same hash give two equal items.
std::vector<DownloadItem> asset_downloads(const Json& objects, const fs::path& assets_dir) {
    std::vector<DownloadItem> out;
    if (!objects.is_object()) return out;
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (auto d = asset_download(*it, assets_dir)) out.push_back(std::move(*d));
    return out;
}

// Reads the index that plan_game_files placed among the downloads, so it must be on disk by now.
// An index without an objects table gives an empty list; unreadable JSON fails.
std::vector<DownloadItem> list_asset_objects(const GameFiles& files) {
    std::string text = read_regular_or_fail(files.asset_index_path, kMaxGameDocument);
    Json index;
    try {
        index = parse_or_throw(text);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    // The end iterator is only a placeholder for a non-object; the next line tests the type before
    // it compares iterators.
    auto objects = index.is_object() ? index.find("objects") : index.end();
    if (!index.is_object() || objects == index.end() || !objects->is_object()) return {};
    return asset_downloads(*objects, files.assets_dir);
}

namespace {

// Follows the name part by part and refuses it once it climbs above its start: "a/../b" goes 1, 0,
// 1 and passes, "a/../../b" reaches -1 and is refused. Backslashes count as separators, and
// absolute names and drive prefixes such as "C:" are refused too.
bool entry_is_unsafe(const std::string& name) {
    if (name.find('\0') != std::string::npos) return true;
    std::string norm = name;
    for (auto& c : norm)
        if (c == '\\') c = '/';
    if (!norm.empty() && norm.front() == '/') return true;
    if (norm.size() >= 2 && norm[1] == ':') return true;
    int depth = 0;
    for (auto& part : split(norm, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (--depth < 0) return true;
        } else {
            ++depth;
        }
    }
    return false;
}

std::string zip_error_text(int code) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    // Copied before zip_error_fini, which may free the text.
    std::string s = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return s;
}

}  // namespace

// Unpacks all jars into one flat folder: "linux/x64/liblwjgl.so" lands as "liblwjgl.so". When
// several entries share a last name, the first one stays, and so does a file left from an earlier
// run. Any failure stops the remaining entries and jars.
void extract_natives(const std::vector<fs::path>& native_jars, const fs::path& natives_dir) {
    create_dirs(natives_dir);
    for (const auto& jar : native_jars) {
        // Only a regular file is opened, and libzip reads that very file.
        int fd = open_regular(jar);
        if (fd < 0) fail(os_error_text(errno));
        int err = 0;
        // On success the archive owns fd and closes it; on failure it still belongs to this
        // function.
        zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
        if (!z) {
            ::close(fd);
            fail(zip_error_text(err));
        }
        // Releases the archive on every way out, including a thrown failure. The entry closer
        // further down is destroyed first, so an entry is closed before its archive.
        struct Closer {
            zip_t* z;
            ~Closer() { zip_discard(z); }
        } closer{z};
        zip_int64_t n = zip_get_num_entries(z, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(z, i, 0, &st) != 0) fail(zip_strerror(z));
            if (!(st.valid & ZIP_STAT_NAME) || !st.name) continue;
            std::string name = st.name;
            if (entry_is_unsafe(name)) continue;
            if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
            std::string norm = name;
            for (auto& c : norm)
                if (c == '\\') c = '/';
            auto parts = split(norm, '/');
            std::vector<std::string> comps;
            for (auto& p : parts)
                if (!p.empty() && p != ".") comps.push_back(p);
            if (comps.empty()) continue;
            // Compared after empty and "." parts are dropped, so "./META-INF/x" is skipped as
            // well.
            if (comps.front() == "META-INF") continue;
            const std::string& last = comps.back();
            if (!is_safe_component(last)) continue;
            fs::path target = natives_dir / last;
            std::error_code ec;
            // symlink_status does not follow links, so even a dangling link counts as present and
            // is left alone.
            if (fs::exists(fs::symlink_status(target, ec))) continue;
            zip_file_t* f = zip_fopen_index(z, i, 0);
            if (!f) fail(zip_strerror(z));
            struct FileCloser {
                zip_file_t* f;
                ~FileCloser() { zip_fclose(f); }
            } fcloser{f};
            // At most what the entry declares, and never more than an extracted jar entry may hold.
            std::uint64_t limit = ZipReader::kMaxExtractBytes;
            // A declared size tightens the limit: an entry that declares 1000 bytes but unpacks to
            // 1200 fails, while exactly 1000 passes.
            if (st.valid & ZIP_STAT_SIZE) {
                if (st.size > limit) fail("entry too large");
                limit = st.size;
            }
            // The "x" mode refuses an existing file, which covers one that appeared after the
            // check above.
            std::FILE* out = std::fopen(target.c_str(), "wbx");
            if (!out) fail(os_error_text(errno));
            char buf[65536];
            bool ok = true;
            std::string failure;
            std::uint64_t total = 0;
            for (;;) {
                zip_int64_t got = zip_fread(f, buf, sizeof buf);
                if (got < 0) {
                    failure = zip_file_strerror(f);
                    ok = false;
                    break;
                }
                if (got == 0) break;
                total += static_cast<std::uint64_t>(got);
                // Tested before the write, so a block that crosses the limit never reaches the
                // disk.
                if (total > limit) {
                    failure = "entry too large";
                    ok = false;
                    break;
                }
                if (std::fwrite(buf, 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got)) {
                    failure = os_error_text(errno);
                    ok = false;
                    break;
                }
            }
            // Closing flushes buffered data, so a full disk may show up only here. An earlier
            // failure keeps its own text.
            if (std::fclose(out) != 0 && ok) {
                failure = os_error_text(errno);
                ok = false;
            }
            if (!ok) {
                // A half-written file would be kept forever (present files are never rewritten).
                fs::remove(target, ec);
                fail(failure);
            }
        }
    }
}

std::string class_path_text(const std::vector<fs::path>& class_path) {
    std::string out;
    for (std::size_t i = 0; i < class_path.size(); ++i) {
        // The separator goes between entries only, since Java reads an empty entry as the current
        // folder.
        if (i) out += platform::os().classpath_separator;
        out += path_text(class_path[i]);
    }
    return out;
}

}  // namespace dalvo::game
