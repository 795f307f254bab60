// Installing a Modrinth modpack as a new instance: the pack (a project's file, fetched into a temporary
// file, or a local file) is read with libzip, its override folders are extracted into the instance
// folder and the files of its index are fetched by the download engine.
#include "game/modrinth/modpack.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "game/dir/dir.hpp"
#include "game/download/download.hpp"
#include "game/instances/instance.hpp"
#include "game/modrinth/client.hpp"
#include "lib/dispatch.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"
#include "support/text.hpp"
#include "support/zip_reader.hpp"

namespace dalvo::game::modrinth {

const std::vector<std::string> MODPACK_LOADERS = {"fabric", "quilt", "forge", "neoforge"};
const std::vector<std::pair<std::string, std::string>> MODPACK_LOADER_KEYS = {
    {"fabric-loader", "fabric"}, {"quilt-loader", "quilt"}, {"neoforge", "neoforge"}, {"forge", "forge"}};

namespace {

constexpr std::uint64_t kIndexLimit = 32ull << 20;  // the index is read whole; a bigger one is refused
constexpr std::size_t kNestingLimit = 512;
// Room the overrides leave free on the game folder's drive.
constexpr std::uint64_t kRoomMargin = 64ull << 20;

struct ZipCloser {
    void operator()(zip_t* z) const {
        if (z) zip_discard(z);
    }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const {
        if (f) zip_fclose(f);
    }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A fetched pack, kept open from its download on: it is read through fd alone, so whatever happens to its
// name meanwhile (a cache clean removing the installers, another file put there) the install reads what it
// fetched. The name goes with its owner, only while it still stands for that file.
struct TempFile {
    fs::path path;
    int fd = -1;
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { drop(); }
    void drop() {
        if (fd >= 0) {
            if (!path.empty() && names_file(path, fd)) ::unlink(path.c_str());
            ::close(fd);
        }
        fd = -1;
        path.clear();
    }
};

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(os_error_text(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::uint64_t declared_size(zip_t* z, std::uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return st.size;
}

// Reads an open entry to its end, handing each block on; more bytes than the entry declares fail.
template <class Sink>
void read_entry(zip_file_t* f, std::uint64_t limit, Sink&& sink) {
    char buf[8192];
    std::uint64_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) fail(zip_file_strerror(f));
        if (n == 0) return;
        total += static_cast<std::uint64_t>(n);
        if (total > limit) fail("entry too large");
        sink(buf, static_cast<std::size_t>(n));
    }
}

// Parses the index; its nesting is bounded before a value is built from it.
Json parse_index(const std::string& text) {
    struct Depth : nlohmann::json_sax<Json> {
        std::size_t depth = 0;
        bool deep = false;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool key(string_t&) override { return true; }
        bool start_object(std::size_t) override { return enter(); }
        bool end_object() override { return --depth, true; }
        bool start_array(std::size_t) override { return enter(); }
        bool end_array() override { return --depth, true; }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
        bool enter() {
            if (++depth > kNestingLimit) deep = true;
            return !deep;
        }
    } watch;
    Json::sax_parse(text.begin(), text.end(), &watch, nlohmann::detail::input_format_t::json, false);
    if (watch.deep) fail("recursion limit exceeded");
    try {
        return parse_or_throw(text);  // bounds the number of values too
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// The name a fetched pack goes by in errors: its file name, else the last part of its address.
std::string pack_name(const Json& file, const std::string& url) {
    if (auto name = get_string(file, "filename"); name && !name->empty()) return *name;
    std::string path = url.substr(0, url.find_first_of("?#"));
    return path.substr(path.find_last_of('/') + 1);
}

// Fetches a project's pack (its version's file entry) into a fresh file in the game folder's "installers",
// which tmp then holds open. Like the download engine's transfers, the body is cut as soon as it passes the
// file's size (or the jar cap).
void fetch_pack(App& app, const net::HttpClient& client, const Json& file, TempFile& tmp, TempRecord& record) {
    const std::string url = get_string(file, "url").value_or("");
    const std::optional<std::uint64_t> size = get_u64(file, "size");
    fs::path dir = ensure_game_dir(app) / "installers";
    create_dirs(dir);
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        fs::path p = dir / ("modpack-" + to_hex(random_bytes(8)) + ".mrpack");
        fd = record.create(p, O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            tmp.path = p;
            tmp.fd = fd;
        } else if (errno != EEXIST) {
            fail(os_error_text(errno));
        }
    }
    if (fd < 0) fail(os_error_text(EEXIST));
    ::flock(fd, LOCK_EX);  // held while the pack is written and read: the start-up sweep leaves it alone
    std::string write_error;
    std::uint64_t written = 0;
    bool too_long = false;
    net::HttpRequest req;
    req.url = url;
    req.on_status = [](int status) { return status < 400 || status > 599; };  // an error page is not read
    req.on_data = [&](const char* p, std::size_t n) {
        if (written + n > transfer_bound(size)) {
            too_long = true;
            return false;
        }
        written += n;
        try {
            write_all(fd, p, n);
            return true;
        } catch (const Error& e) {
            write_error = e.what();
            return false;
        }
    };
    net::HttpResponse resp;
    try {
        resp = client.send(req);
    } catch (const net::TransportError& e) {
        if (too_long) fail(past_bound_error(pack_name(file, url), size, url));
        if (!write_error.empty()) fail(write_error);
        fail(e.what());
    }
    if (too_long) fail(past_bound_error(pack_name(file, url), size, url));  // a stopped body ends without a fault
    if (!write_error.empty()) fail(write_error);
    if (resp.status >= 400 && resp.status <= 599) fail(http_status_error(resp.status, url));
}

// The version of a modpack project to install: the first release for a supported loader, else the
// first version for one.
std::optional<Json> choose_pack_version(const Json& versions) {
    auto supported = [](const Json& v) {
        if (!v.is_object()) return false;
        auto it = v.find("loaders");
        if (it == v.end() || !it->is_array()) return false;
        for (auto& l : *it)
            if (l.is_string())
                for (auto& m : MODPACK_LOADERS)
                    if (l.get<std::string>() == m) return true;
        return false;
    };
    if (!versions.is_array()) return std::nullopt;
    for (auto& v : versions)
        if (supported(v) && get_string(v, "version_type") == "release") return v;
    for (auto& v : versions)
        if (supported(v)) return v;
    return std::nullopt;
}

// Opens a local pack: only a regular file is read (a device or a pipe might never end).
int open_local_pack(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail("Не вдалося прочитати файл: " + os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        fail("Не вдалося прочитати файл: " + os_error_text(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        fail("Не вдалося прочитати файл: це не звичайний файл");
    }
    return fd;
}

// SHA-1 of an open local pack, read from its start; fails with the read error text.
std::string local_pack_sha1(int fd) {
    Sha1Stream sha;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Не вдалося прочитати файл: " + os_error_text(errno));
        }
        if (n == 0) break;
        sha.update(buf, static_cast<std::size_t>(n));
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) fail("Не вдалося прочитати файл: " + os_error_text(errno));
    return sha.hex();
}

// The declared size of the files the override folders would write.
std::uint64_t override_bytes(zip_t* z) {
    const std::uint64_t n = static_cast<std::uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(z, 0), 0));
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
        if (!raw) continue;
        auto parts = safe_pack_path(raw);
        if (!parts || parts->size() < 2 || ((*parts)[0] != "overrides" && (*parts)[0] != "client-overrides")) continue;
        std::uint64_t size = declared_size(z, i);
        total = total + size < total ? UINT64_MAX : total + size;
    }
    return total;
}

// Refuses overrides that would not fit on the game folder's drive with some room to spare (what an
// archive declares is all that its entries may hold: a longer entry fails while it is read).
void check_room(const fs::path& game, std::uint64_t need) {
    struct statvfs vs {};
    if (::statvfs(game.c_str(), &vs) != 0) return;  // unknown: the writes themselves will tell
    const std::uint64_t avail = static_cast<std::uint64_t>(vs.f_bavail) * static_cast<std::uint64_t>(vs.f_frsize);
    if (need <= avail && avail - need >= kRoomMargin) return;
    auto mb = [](std::uint64_t b) { return std::to_string(b / (1u << 20) + (b % (1u << 20) ? 1 : 0)); };
    fail("Модпаку потрібно " + mb(need > UINT64_MAX - kRoomMargin ? UINT64_MAX : need + kRoomMargin) +
         " МБ вільного місця, а вільно лише " + mb(avail) + " МБ");
}

// Creates the folders of rel below base one by one, never following a link.
void make_dirs_inside(const fs::path& base, const std::vector<std::string>& parts, std::size_t count) {
    fs::path here = base;
    for (std::size_t i = 0; i < count; ++i) {
        here /= parts[i];
        struct stat st {};
        if (::lstat(here.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            fail(os_error_text(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR));
        }
        if (::mkdir(here.c_str(), 0755) != 0 && errno != EEXIST) fail(os_error_text(errno));
    }
}

fs::path join_parts(const fs::path& base, const std::vector<std::string>& parts) {
    fs::path p = base;
    for (auto& c : parts) p /= c;
    return p;
}

void emit_stage(App& app, const std::string& stage, std::uint64_t done, std::uint64_t total) {
    try {
        emit_progress(app, "mod-progress", ProgressEvent{stage, done, total, 0});
    } catch (...) {
    }
}

// Writes one entry under a temporary name beside its target and renames it over the target when whole:
// a file under its final name is always complete, and a failed entry leaves nothing.
void extract_entry(zip_t* z, std::uint64_t index, zip_file_t* entry, const fs::path& target, TempRecord& record) {
    OpenTemp tmp = record.open_sibling(target, 0644);
    Fd out(tmp.fd);
    try {
        read_entry(entry, declared_size(z, index), [&](const char* p, std::size_t k) { write_all(out.fd, p, k); });
        int closing = out.fd;
        out.fd = -1;
        if (::close(closing) != 0) fail(os_error_text(errno));
        if (::rename(tmp.path.c_str(), target.c_str()) != 0) fail(os_error_text(errno));
    } catch (...) {
        ::unlink(tmp.path.c_str());
        throw;
    }
}

// Extracts the override folders of the archive into the instance folder.
void extract_overrides(App& app, zip_t* z, const fs::path& dir, TempRecord& record) {
    const std::uint64_t n = static_cast<std::uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(z, 0), 0));
    const std::string stage = "Розпаковуємо файли модпака";
    emit_stage(app, stage, 0, n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i % 25 == 0) emit_stage(app, stage, i, n);
        ZipEntry entry(zip_fopen_index(z, i, 0));
        if (!entry) fail(zip_strerror(z));
        const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
        if (!raw) continue;
        std::string name = raw;
        auto parts = safe_pack_path(name);
        if (!parts || parts->empty()) continue;
        if ((*parts)[0] != "overrides" && (*parts)[0] != "client-overrides") continue;
        parts->erase(parts->begin());
        if (parts->empty()) continue;  // the instance folder itself
        const bool folder = name.back() == '/' || name.back() == '\\';
        make_dirs_inside(dir, *parts, folder ? parts->size() : parts->size() - 1);
        if (folder) continue;
        fs::path target = join_parts(dir, *parts);
        if (!is_inside_canonical(dir, target.parent_path())) continue;
        extract_entry(z, i, entry.get(), target, record);
    }
}

}  // namespace

std::optional<std::vector<std::string>> safe_pack_path(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    if (text[0] == '/' || text[0] == '\\') return std::nullopt;
    if (text.size() >= 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/' && text[i] != '\\') continue;
        std::string_view c = text.substr(start, i - start);
        start = i + 1;
        if (c == "..") return std::nullopt;
        if (c.empty() || c == ".") {
            if (parts.empty() && c == ".") return std::nullopt;
            continue;
        }
        parts.emplace_back(c);
    }
    return parts;
}

std::optional<fs::path> mrpack_pick(App& app) {
    DialogRequest req;
    req.kind = DialogRequest::Kind::OpenFile;
    req.filters.push_back({"Модпак Modrinth", {"*.mrpack"}});
    return app.shell().dialog(req);
}

Json install_modpack(App& app, const std::optional<std::string>& project, const std::optional<std::string>& path,
                     std::optional<std::uint32_t> icon) {
    // The game folder is the install's until it ends (a move waits), and so is the new instance once made.
    WorkLedger::Ticket work = app.work().begin(WorkKind::modpack, {WorkTarget::game_dir()});
    auto client = modrinth_client();
    std::optional<std::string> project_id;
    TempRecord record(pending_dir(app.data_dir()));
    TempFile tmp;
    int local_fd = -1;
    if (project) {
        Json versions = modrinth_get_json(client, api_base() + "/project/" + url_encode(*project) + "/version");
        auto version = choose_pack_version(versions);
        if (!version) fail("Для цього модпака немає версії під Fabric, Quilt, Forge чи NeoForge");
        auto file = primary_file(*version);
        if (!file) fail("У версії немає файлу");
        emit_stage(app, "Завантажуємо модпак", 0, 1);
        fetch_pack(app, client, *file, tmp, record);
        project_id = *project;
    } else if (path) {
        local_fd = open_local_pack(fs::path(*path));
    } else {
        fail("Немає модпака");
    }
    Fd local(local_fd);
    if (local.fd >= 0) {
        std::string sha1 = local_pack_sha1(local.fd);
        try {
            Json v = modrinth_get_json(client, api_base() + "/version_file/" + sha1 + "?algorithm=sha1");
            project_id = get_string(v, "project_id");
        } catch (const Error&) {
            // Unknown to Modrinth or no connection: installed without a picture.
        }
    }

    // The pack is read through one descriptor, so the checks and libzip see the same file: the local file
    // opened once, or the fetched one as it was downloaded (never opened again by its name).
    const int pack_fd = local.fd >= 0 ? local.fd : tmp.fd;
    if (pack_fd < 0) fail("Це не модпак .mrpack");
    int err = 0;
    ZipHandle z;
    {
        // libzip owns the duplicate it is given; the archive is read from the file that was checked and
        // hashed, not from whatever the path names now.
        int fd = ::dup(pack_fd);
        if (fd >= 0) {
            z.reset(zip_fdopen(fd, ZIP_RDONLY, &err));
            if (!z) ::close(fd);
        }
    }
    if (!z) fail("Це не модпак .mrpack");
    // Entries that share their bytes, or that declare far more than the pack holds, would unpack into far
    // more than it holds: refused before anything is written.
    check_archive(pack_fd, z.get());
    zip_int64_t index_at = zip_name_locate(z.get(), "modrinth.index.json", ZIP_FL_ENC_RAW);
    if (index_at < 0) fail("У файлі немає modrinth.index.json");
    std::string index_text;
    {
        ZipEntry f(zip_fopen_index(z.get(), static_cast<zip_uint64_t>(index_at), 0));
        if (!f) fail("У файлі немає modrinth.index.json");
        std::uint64_t limit = std::min(declared_size(z.get(), static_cast<zip_uint64_t>(index_at)), kIndexLimit);
        if (declared_size(z.get(), static_cast<zip_uint64_t>(index_at)) > kIndexLimit) fail("entry too large");
        read_entry(f.get(), limit, [&](const char* p, std::size_t n) { index_text.append(p, n); });
    }
    if (!is_valid_utf8(index_text)) fail("stream did not contain valid UTF-8");
    Json index = parse_index(index_text);

    std::optional<std::string> game;
    if (index.is_object() && index.contains("dependencies")) game = get_string(index["dependencies"], "minecraft");
    if (!game) fail("Модпак не вказує версію Minecraft");
    const Json& deps = index["dependencies"];
    std::string loader = "vanilla";
    std::optional<std::string> loader_version;
    for (auto& [key, name] : MODPACK_LOADER_KEYS)
        if (auto v = get_string(deps, key)) {
            loader = name;
            loader_version = *v;
            break;
        }
    std::u32string name32 = to_u32(get_string(index, "name").value_or("Модпак"));
    if (name32.size() > 40) name32.resize(40);

    check_room(ensure_game_dir(app), override_bytes(z.get()));

    Instance inst = create_instance(app, to_utf8(name32), *game, loader, loader_version, icon);
    work.add(WorkTarget::instance(inst.id));
    Json result = instance_to_json(inst);
    fs::path dir = instance_dir(app, inst.id);

    extract_overrides(app, z.get(), dir, record);
    z.reset();
    tmp.drop();  // the fetched pack is not kept

    std::vector<DownloadItem> items;
    auto files = index.find("files");
    if (files != index.end() && files->is_array()) {
        for (auto& f : *files) {
            if (f.is_object() && f.contains("env") && get_string(f["env"], "client") == "unsupported") continue;
            std::string where = get_string(f, "path").value_or("");
            auto parts = safe_pack_path(where);
            if (!parts || parts->empty()) fail("Небезпечний шлях у модпаку: " + where);
            auto dl = f.is_object() ? f.find("downloads") : f.end();
            if (!f.is_object() || dl == f.end() || !dl->is_array() || dl->empty() || !(*dl)[0].is_string()) continue;
            std::string url = (*dl)[0].get<std::string>();
            if (!starts_with(url, "https://")) continue;
            DownloadItem item;
            item.path = join_parts(dir, *parts);
            make_dirs_inside(dir, *parts, parts->size() - 1);
            if (!is_inside_canonical(dir, item.path.parent_path())) fail("Небезпечний шлях у модпаку: " + where);
            item.url = url;
            if (f.contains("hashes")) item.sha1 = get_string(f["hashes"], "sha1");
            item.size = get_u64(f, "fileSize");
            // Some pack makers write 0 for every file they did not measure; a real file is never empty,
            // so 0 means "unknown" (the hash still checks the file) rather than a size to enforce.
            if (item.size && *item.size == 0) item.size.reset();
            items.push_back(std::move(item));
        }
    }
    download_all(std::move(items), app, client, "mod-progress", "Моди модпака");

    if (project_id) {
        try {
            Json p = modrinth_get_json(client, api_base() + "/project/" + url_encode(*project_id));
            auto icon_url = get_string(p, "icon_url");
            if (icon_url && icon_url->size() >= 8 && starts_with(*icon_url, "https://")) {
                auto dot = icon_url->rfind('.');
                std::string ext = to_lower_ascii(dot == std::string::npos ? *icon_url : icon_url->substr(dot + 1));
                if (ext != "png" && ext != "gif" && ext != "jpg" && ext != "webp" && ext != "jpeg") ext = "png";
                auto resp = client.get(*icon_url);
                if (resp.status < 400 || resp.status > 599) {
                    std::string file = "icon." + ext;
                    write_atomic(dir / file, resp.body);
                    result = instance_to_json(set_instance_image(app, inst.id, file));
                }
            }
        } catch (const std::exception&) {
            // No picture: the instance stays as made.
        }
    }
    return result;
}

void register_modpack_commands(CommandTable& t) {
    t.add({"mrpack_pick", Mode::Async, {}, [](Call& c) {
               auto p = mrpack_pick(c.app);
               return p ? Json(path_text(*p)) : Json(nullptr);
           }});
    t.add({"modpack_install", Mode::Async, {opt("project"), opt("path"), opt("icon", Kind::U32)}, [](Call& c) {
               return install_modpack(c.app, c.args.opt_text("project"), c.args.opt_text("path"), c.args.opt_u32("icon"));
           }});
    t.add({"instance_export", Mode::Async, {arg("instance"), arg("format"), arg("parts", Kind::TextList)}, [](Call& c) {
               return export_instance(c.app, c.args.text("instance"), c.args.text("format"), c.args.texts("parts"));
           }});
}

}  // namespace dalvo::game::modrinth
