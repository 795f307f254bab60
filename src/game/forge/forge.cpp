/*
 * Prepares a Forge or NeoForge game from its installer jar, without running the installer program
 * itself. install_forge drives the work: it gets the checked jar, unpacks the libraries and data
 * it carries, downloads the remaining libraries, then runs the profile's client-side processors as
 * Java child processes, one after another. Each stage leaves files under the game folder that the
 * next one reads, so the order matters. A marker file written at the very end makes later calls
 * return at once. read_installer_profile separately turns either installer form into a version
 * profile, whose libraries forge_library_items can turn into downloads. Failures leave through
 * fail with a text for the user.
 */
#include "game/forge/forge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "game/art/art.hpp"
#include "game/forge/install.hpp"
#include "net/endpoints.hpp"
#include "platform/platform.hpp"
#include "support/crypto.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

extern char** environ;

namespace dalvo::game {

namespace {

// Profiles, manifests and version documents inside an installer are small.
constexpr std::uint64_t kMaxEntryText = 64u << 20;

using net::base_url;

// True for whatever stat can reach, folders included. A failed stat, for instance for lack of
// permission, counts as absent, and symlinks are followed, so a dangling one is absent too.
bool present(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Versions become parts of file names and addresses: they must be plain names.
const std::string& checked_version(const std::string& v) {
    if (!is_safe_component(v)) fail("Неправильна версія лоадера");
    return v;
}

// Sends the parser's exception through fail, so a malformed document ends like the other failures
// here.
Json parse_json_text(const std::string& text) {
    try {
        return parse_or_throw(text);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// The repository publishes the SHA-1 of every file beside it; the installer is code that we run, so
// it is used only when it matches.
void verify_installer(const net::HttpClient& client, const std::string& url, const std::string& body) {
    net::HttpResponse r;
    try {
        r = client.get(url + ".sha1");
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з сервером Forge");
    }
    if (!r.ok()) fail("Не вдалося перевірити інсталятор: " + http_status_error(r.status, url + ".sha1"));
    // The comparison below is exact, so case and outer whitespace go first. Text after the hash is
    // cut as well: "AB12...  forge.jar" becomes "ab12...".
    std::string expected = to_lower_ascii(trim(r.body));
    if (auto sp = expected.find_first_of(" \t\r\n"); sp != std::string::npos) expected.resize(sp);
    // The length test turns away an empty or non-hash answer before the body is hashed.
    if (expected.size() != 40 || expected != sha1_hex(body))
        fail("Інсталятор не пройшов перевірку контрольної суми — спробуй ще раз");
}

// Only the end of a processor's output is ever shown (its last lines, when it fails): each stream keeps
// at most its last kMaxProcessorOutput bytes.
constexpr std::size_t kMaxProcessorOutput = 64u << 10;

// Returns what read returned: 0 at end of stream, negative on error with errno still set for the
// caller. The cap is applied after each append, so with 65536 bytes held and 100 new ones, the
// oldest 100 are dropped.
ssize_t read_some(int fd, std::string& into) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        if (into.size() > kMaxProcessorOutput) into.erase(0, into.size() - kMaxProcessorOutput);
    }
    return n;
}

// Treats backslashes as slashes and drops empty pieces, so "maven\a//b.jar" gives maven, a, b.jar.
std::vector<std::string> split_path(std::string_view name) {
    std::string norm(name);
    for (auto& c : norm)
        if (c == '\\') c = '/';
    std::vector<std::string> out;
    for (auto& p : split(norm, '/'))
        if (!p.empty()) out.push_back(p);
    return out;
}

// A name from an archive that is a safe relative path: no NUL, not absolute, no "..".
bool safe_entry_name(const std::string& name) {
    if (name.find('\0') != std::string::npos) return false;
    return is_safe_relative(name);
}

}  // namespace

// Turns a coordinate into its repository path: "net.x:lib:1.0:client@zip" becomes
// "net/x/lib/1.0/lib-1.0-client.zip". Without "@" the extension is jar; the fourth part is
// optional and any after it are ignored. Fewer than three parts give nullopt. The pieces are not
// checked here, so a path on disk must go through join_inside, as library_file does.
std::optional<std::string> maven_path(const std::string& name) {
    std::string coord = name, ext = "jar";
    if (auto at = name.find('@'); at != std::string::npos) {
        coord = name.substr(0, at);
        ext = name.substr(at + 1);
    }
    auto parts = split(coord, ':');
    if (parts.size() < 3) return std::nullopt;
    std::string group = parts[0];
    for (auto& c : group)
        if (c == '.') c = '/';
    const std::string& artifact = parts[1];
    const std::string& version = parts[2];
    std::string file = artifact + "-" + version;
    if (parts.size() >= 4) file += "-" + parts[3];
    file += "." + ext;
    return group + "/" + artifact + "/" + version + "/" + file;
}

// nullopt means either a coordinate with too few parts or a path that join_inside refused; callers
// decide whether that is an error or an entry to skip.
std::optional<std::string> library_file(const fs::path& libraries, const std::string& coordinate) {
    auto rel = maven_path(coordinate);
    if (!rel) return std::nullopt;
    auto p = join_inside(libraries, *rel);
    if (!p) return std::nullopt;
    return p->string();
}

// Also opens the processors' jars, not just the installer. With a File fault the jar stays on disk
// and the reader's own text is reported. With any other fault it is deleted, because
// fetch_forge_installer returns a file that is present without looking inside, and a damaged one
// would be picked up again on every try.
ZipReader open_installer(const fs::path& path) {
    ZipReader::OpenFault fault = ZipReader::OpenFault::None;
    std::string text;
    auto z = ZipReader::open(path, &fault, &text);
    if (z) return std::move(*z);
    if (fault == ZipReader::OpenFault::File) fail(text);
    std::error_code ec;
    fs::remove(path, ec);
    fail("Інсталятор пошкоджений — спробуй ще раз");
}

// Fails when the entry is missing. kMaxEntryText is passed to the read as its limit, so these
// entries, held whole in memory, have a ceiling.
std::string read_installer_entry(const ZipReader& archive, const std::string& name) {
    auto idx = archive.find(name);
    if (!idx) fail("В інсталяторі немає " + name);
    return archive.read(*idx, kMaxEntryText);
}

// Returns the path of the installer in "installers", downloading it only when it is not there. app
// may be null, in which case no progress is sent.
fs::path fetch_forge_installer(const Instance& inst, const fs::path& game_dir, const net::HttpClient& client, App* app) {
    if (!inst.loader_version) fail("Не вибрано версію лоадера");
    const std::string& loader = *inst.loader_version;
    std::vector<std::string> urls;
    std::string file;
    if (inst.loader == "neoforge") {
        checked_version(loader);
        std::string v = url_encode(loader);
        urls.push_back(base_url("neoforge_maven", "https://maven.neoforged.net") + "/releases/net/neoforged/neoforge/" + v +
                       "/neoforge-" + v + "-installer.jar");
        file = "neoforge-" + loader + "-installer.jar";
    } else if (inst.loader == "forge") {
        checked_version(loader);
        checked_version(inst.version);
        std::string base = base_url("forge_maven", "https://maven.minecraftforge.net");
        std::string shortv = url_encode(inst.version + "-" + loader);
        // Some Forge releases repeat the game version at the end. For game 1.7.10 and loader
        // 10.13.4.1614 the addresses tried use "1.7.10-10.13.4.1614", then
        // "1.7.10-10.13.4.1614-1.7.10". The local file name takes the short form whichever one
        // answers.
        std::string longv = url_encode(inst.version + "-" + loader + "-" + inst.version);
        for (auto& v : {shortv, longv})
            urls.push_back(base + "/net/minecraftforge/forge/" + v + "/forge-" + v + "-installer.jar");
        file = "forge-" + inst.version + "-" + loader + "-installer.jar";
    } else {
        fail("Це не Forge");
    }
    checked_version(file);
    fs::path dir = game_dir / "installers";
    fs::path path = dir / file;
    // A present file is used without network access or a new checksum; the code below writes this
    // path only after verify_installer has passed.
    if (present(path)) return path;

    if (app) emit_progress(*app, "launch-progress", {"forge-get", 0, 1, 0});
    create_dirs(dir);
    std::optional<std::string> body;
    std::string used;
    for (auto& url : urls) {
        net::HttpResponse r;
        try {
            r = client.get(url, {}, net::kMaxJarBytes);  // the repository names no size
        } catch (const net::TransportError&) {
            fail("Немає зв'язку з сервером Forge");
        }
        // Only a 404 moves on to the next address. Other error statuses and lost connections end
        // the search, so they are not reported as a version that does not exist.
        if (r.status == 404) continue;
        if (r.status >= 400 && r.status <= 599) fail(http_status_error(r.status, url));
        body = std::move(r.body);
        // The checksum lies beside the file that was really fetched, so the address that answered
        // is kept for verify_installer.
        used = url;
        break;
    }
    if (!body) fail("Такої версії лоадера немає — створи збірку з іншою");
    verify_installer(client, used, *body);

    // Must stay after the verification: once the file is here, later calls take it as it is.
    write_atomic(path, *body, 0644, Sync::lazy);
    return path;
}

// Newer installers hold the profile in version.json, which is returned unchanged. Older ones nest
// it under versionInfo, and its libraries are rewritten below.
Json read_installer_profile(const fs::path& installer) {
    Json profile;
    std::string artifact;
    {
        ZipReader z = open_installer(installer);
        std::optional<std::string> text;
        // An Error here selects the older form. Parsing happens outside the try, so a version.json
        // that exists but is malformed fails instead of being passed over.
        try {
            text = read_installer_entry(z, "version.json");
        } catch (const Error&) {
        }
        if (text) return parse_json_text(*text);
        // The older installer form: the profile sits inside install_profile.json.
        Json whole = parse_json_text(read_installer_entry(z, "install_profile.json"));
        if (whole.is_object()) {
            if (auto it = whole.find("versionInfo"); it != whole.end()) profile = *it;
            if (auto in = whole.find("install"); in != whole.end() && in->is_object())
                artifact = get_string(*in, "path").value_or("");
        }
    }
    // Also catches an older document that is not an object or has no versionInfo, since profile is
    // then still null.
    if (!profile.is_object() || !profile.contains("libraries") || !profile["libraries"].is_array())
        fail("Незнайомий інсталятор Forge");
    std::string mojang = base_url("mojang_libraries", "https://libraries.minecraft.net") + "/";
    for (auto& lib : profile["libraries"]) {
        if (!lib.is_object()) continue;
        std::string name = get_string(lib, "name").value_or("");
        // This is the loader jar that the installer itself carries. Its empty url makes
        // forge_library_items skip it; install_forge unpacks it from the entry named by filePath.
        if (name == artifact) {
            auto p = maven_path(name);
            Json a = Json::object();
            a["path"] = p ? Json(*p) : Json(nullptr);
            a["url"] = "";
            lib["downloads"] = Json::object({{"artifact", a}});
        } else {
            // Libraries that name no repository of their own come from Mojang's.
            auto url = get_string(lib, "url");
            if (!url || url->empty()) lib["url"] = mojang;
        }
    }
    return profile;
}

// Lists only libraries with a downloads.artifact object and a non-empty url. Entries that lack
// these, or whose path cannot be resolved, are left out silently rather than failing the install.
std::vector<DownloadItem> forge_library_items(const Json& profile, const fs::path& libraries) {
    std::vector<DownloadItem> out;
    auto libs = profile.find("libraries");
    if (libs == profile.end() || !libs->is_array()) return out;
    for (auto& lib : *libs) {
        if (!lib.is_object()) continue;
        auto d = lib.find("downloads");
        if (d == lib.end() || !d->is_object()) continue;
        auto a = d->find("artifact");
        if (a == d->end() || !a->is_object()) continue;
        auto url = get_string(*a, "url");
        if (!url || url->empty()) continue;
        std::optional<fs::path> path;
        // The name is used only when path is absent. A path that join_inside refuses drops the
        // item; it does not fall back to the name.
        if (auto p = get_string(*a, "path"))
            path = join_inside(libraries, *p);
        else if (auto n = get_string(lib, "name"))
            if (auto f = library_file(libraries, *n)) path = fs::path(*f);
        if (!path) continue;
        DownloadItem item;
        item.url = *url;
        item.path = *path;
        item.sha1 = get_string(*a, "sha1");
        // A negative or non-integer size stays unset, and transfer_bound then applies the jar cap
        // instead of a declared size.
        if (auto s = a->find("size"); s != a->end() && s->is_number_integer() && s->get<std::int64_t>() >= 0)
            item.size = s->get<std::uint64_t>();
        out.push_back(std::move(item));
    }
    return out;
}

// An argument wholly in brackets is a library coordinate and becomes its file path, or "" when it
// cannot be resolved. In others, each {KEY} is replaced: with ROOT set to /g, "{ROOT}/libs"
// becomes "/g/libs".
std::string expand_processor_arg(const std::string& a, const ProcessorData& data, const fs::path& libraries) {
    if (a.size() >= 2 && a.front() == '[' && a.back() == ']')
        return library_file(libraries, a.substr(1, a.size() - 2)).value_or("");
    std::string out = a;
    for (auto& [key, value] : data) {
        std::string token = "{" + key + "}";
        std::string next;
        std::size_t pos = 0;
        // The search goes on in the old text after each hit, so a value containing its own token
        // is not expanded again. A key handled later does see the values already inserted.
        for (;;) {
            auto hit = out.find(token, pos);
            if (hit == std::string::npos) break;
            next.append(out, pos, hit - pos);
            next += value;
            pos = hit + token.size();
        }
        next.append(out, pos, std::string::npos);
        out = std::move(next);
    }
    return out;
}

// Runs Java directly, with no shell, so arguments need no quoting. Blocks until both output
// streams end and the child has been reaped. A non-zero exit is returned in exit_code, not thrown;
// only failing to create the pipes or start the process fails.
ProcessorRun run_forge_processor(const fs::path& java, const std::string& classpath, const std::string& main_class,
                                 const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe descriptors out of the child; the copies that dup2
    // makes as 1 and 2 do not carry the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail(os_error_text(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // The close calls may change errno, so it is saved first.
        int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        fail(os_error_text(e));
    }
    std::vector<std::string> argv_s = {java.string(), "-cp", classpath, main_class};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into argv_s, which must not be changed or destroyed before the spawn.
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // A tool that reads standard input gets end of file at once instead of waiting.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so rc is reported below, not errno.
    int rc = posix_spawn(&pid, java.c_str(), &fa, nullptr, argv.data(), environ);
    // Our write ends are closed right after this, whether or not the spawn worked. If they stayed
    // open, the reads below would never see end of file and the loop would hang.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        fail(os_error_text(rc));
    }
    ProcessorRun run;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    // Both pipes are drained together: reading one to its end first could leave the child blocked
    // on the other once that pipe is full.
    while (open_count > 0) {
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, which is how a finished stream is retired. A hangup
            // can arrive without POLLIN and must still lead to a read, since that read returns the
            // 0 that closes the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read_some(fds[i].fd, i == 0 ? run.out : run.err);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Closes what is left when poll itself failed and ended the loop early.
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal follows the shell convention: SIGKILL, number 9, gives 137. It is
    // therefore never mistaken for success.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return run;
}

void emit_forge_progress(App& app, std::uint64_t done, std::uint64_t total) {
    emit_progress(app, "launch-progress", {"forge", done, total, 0});
}

// Standard output is placed after the errors, so if it has six lines or more, only its lines are
// shown. The lossy conversion matters because the cap in read_some may cut a character in half.
std::string processor_tail(const std::string& err, const std::string& out) {
    std::string all = lossy_utf8(err) + lossy_utf8(out);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        auto nl = all.find('\n', start);
        std::string line = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    // With 8 lines, from is 2 and the last six are joined by " | "; with six or fewer, all are
    // kept.
    std::size_t from = lines.size() > 6 ? lines.size() - 6 : 0;
    std::string tail;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) tail += " | ";
        tail += lines[i];
    }
    return tail;
}

void install_forge(const fs::path& game_dir, const std::string& loader_id, const fs::path& client_jar, const fs::path& java,
                   App& app, const net::HttpClient& client, const Instance& inst) {
    // The loader id names folders of ours; it must be one plain name.
    if (!is_safe_component(loader_id)) fail("Неправильна версія лоадера");
    fs::path marker = game_dir / "versions" / loader_id / ".dalvo-installed";
    // Without the marker everything below runs again, so each step has to cope with files left by
    // an interrupted install.
    if (present(marker)) return;
    fs::path libraries = game_dir / "libraries";

    fs::path installer = fetch_forge_installer(inst, game_dir, client, &app);
    ZipReader z = open_installer(installer);
    Json profile = parse_json_text(read_installer_entry(z, "install_profile.json"));
    fs::path work = game_dir / "installers" / (loader_id + "-data");

    // The loader's own libraries ("maven/") and the processors' inputs ("data/").
    for (std::uint64_t i = 0, n = z.count(); i < n; ++i) {
        std::string name = z.name(i);
        if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
        if (!safe_entry_name(name)) continue;
        auto parts = split_path(name);
        // A lone top-level name has nothing to place below a target folder.
        if (parts.size() < 2) continue;
        fs::path target;
        if (parts[0] == "maven") {
            target = libraries;
            for (std::size_t k = 1; k < parts.size(); ++k) target /= parts[k];
            // Libraries already on disk are kept, while data files are extracted on every run.
            if (present(target)) continue;
        } else if (parts[0] == "data") {
            target = work;
            // Unlike "maven", the "data" folder stays in the path, because the profile refers to
            // these files as "/data/...".
            for (auto& p : parts) target /= p;
        } else {
            continue;
        }
        create_dirs(target.parent_path());
        z.extract(i, target);
    }

    // Older installers carry the loader jar as one named entry.
    if (auto in = profile.find("install"); profile.is_object() && in != profile.end() && in->is_object()) {
        auto path = get_string(*in, "path");
        auto file_path = get_string(*in, "filePath");
        std::optional<std::string> lib = path ? library_file(libraries, *path) : std::nullopt;
        // Coordinate and entry name are both needed; a jar already unpacked is left alone.
        if (lib && file_path && !present(*lib)) {
            auto idx = z.find(*file_path);
            if (!idx) fail("В інсталяторі немає " + *file_path);
            create_dirs(fs::path(*lib).parent_path());
            z.extract(*idx, *lib);
        }
    }

    // Comes after the unpacking, so that libraries the installer brought count as present, and
    // before the processors, which need these jars.
    download_all(forge_library_items(profile, libraries), app, client, "launch-progress", "forge-libs");

    ProcessorData data = {
        {"SIDE", "client"},
        {"MINECRAFT_JAR", client_jar.string()},
        {"MINECRAFT_VERSION", inst.version},
        {"ROOT", game_dir.string()},
        {"INSTALLER", installer.string()},
        {"LIBRARY_DIR", libraries.string()},
    };
    if (auto d = profile.find("data"); profile.is_object() && d != profile.end() && d->is_object()) {
        // Only the client value of each entry is used. [coordinate] becomes a library path, 'text'
        // loses its quotes, /path points into the work folder, and anything else is taken
        // literally.
        for (auto& [key, value] : d->items()) {
            if (!value.is_object()) continue;
            auto s = get_string(value, "client");
            if (!s) continue;
            std::string v;
            if (s->size() >= 2 && s->front() == '[' && s->back() == ']')
                v = library_file(libraries, s->substr(1, s->size() - 2)).value_or("");
            else if (s->size() >= 2 && s->front() == '\'' && s->back() == '\'')
                v = s->substr(1, s->size() - 2);
            else if (!s->empty() && s->front() == '/')
                v = (work / s->substr(std::min(s->size(), s->find_first_not_of('/')))).string();
            else
                v = *s;
            // A profile key with the same name as a built-in one replaces it.
            data[key] = v;
        }
    }

    // Points into profile, which must stay alive and unmodified until the loop ends. A processor
    // without a sides list is kept; one with a list must name "client".
    std::vector<const Json*> kept;
    if (auto ps = profile.find("processors"); profile.is_object() && ps != profile.end() && ps->is_array()) {
        for (auto& p : *ps) {
            if (!p.is_object()) continue;
            auto sides = p.find("sides");
            if (sides == p.end() || !sides->is_array()) {
                kept.push_back(&p);
                continue;
            }
            for (auto& s : *sides)
                if (s.is_string() && s.get<std::string>() == "client") {
                    kept.push_back(&p);
                    break;
                }
        }
    }
    const std::uint64_t total = kept.size();
    const std::string sep = platform::os().classpath_separator;
    for (std::uint64_t i = 0; i < total; ++i) {
        const Json& proc = *kept[i];
        emit_forge_progress(app, i, total);
        auto jar_coord = get_string(proc, "jar");
        std::optional<std::string> jar = jar_coord ? library_file(libraries, *jar_coord) : std::nullopt;
        if (!jar) fail("Дивний процесор Forge");
        // The processor's own jar comes first. Classpath entries that cannot be resolved are
        // skipped, whereas an unresolved main jar is an error.
        std::string cp = *jar;
        if (auto c = proc.find("classpath"); c != proc.end() && c->is_array())
            for (auto& e : *c)
                if (e.is_string())
                    if (auto f = library_file(libraries, e.get<std::string>())) cp += sep + *f;

        std::string main_class;
        {
            // Java is started with -cp and a class name, so the main class has to be read from the
            // jar's manifest.
            ZipReader pj = open_installer(*jar);
            std::string manifest = read_installer_entry(pj, "META-INF/MANIFEST.MF");
            bool found = false;
            for (auto& raw : split(manifest, '\n')) {
                std::string line = raw;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (starts_with(line, "Main-Class:")) {
                    // 11 is the length of "Main-Class:"; trim removes the space that follows it.
                    main_class = trim(line.substr(11));
                    found = true;
                    break;
                }
            }
            if (!found) fail(*jar + " не має Main-Class");
        }

        std::vector<std::string> args;
        if (auto a = proc.find("args"); a != proc.end() && a->is_array())
            for (auto& e : *a)
                if (e.is_string()) args.push_back(expand_processor_arg(e.get<std::string>(), data, libraries));

        ProcessorRun run;
        try {
            // get waits at once, so processors run one at a time in profile order and the captured
            // references stay valid. It also rethrows here what the worker threw.
            run = std::async(std::launch::async, [&] { return run_forge_processor(java, cp, main_class, args); }).get();
        } catch (const Error& e) {
            fail(std::string("Не вдалося запустити Java: ") + e.what());
        } catch (const std::exception& e) {
            fail(e.what());
        }
        // Stops at the first failure, before the marker is written. The step shown counts from 1.
        if (run.exit_code != 0)
            fail("Підготовка Forge не вдалася (крок " + std::to_string(i + 1) + " з " + std::to_string(total) +
                 "): " + processor_tail(run.err, run.out));
    }
    emit_forge_progress(app, total, total);
    std::error_code ec;
    // A failed cleanup is ignored: leftover work files do not make the install unusable.
    fs::remove_all(work, ec);
    create_dirs(marker.parent_path());
    // Must stay the last step, since its presence alone tells later calls that everything above
    // succeeded.
    write_atomic(marker, "ok", 0644, Sync::lazy);
}

}  // namespace dalvo::game
