// The skin library: "skins/skins.json" with its PNG files, drafts clean-up and the game's default skins.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "game/dir/dir.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/store.hpp"
#include "support/text.hpp"
#include "wardrobe/wardrobe.hpp"

namespace dalvo::wardrobe {

namespace {

// These names build the jar entries, the cache file names and the ids such as
// "default-wide-steve", so renaming one changes all three. Their order is also the order in which
// prepare_default_skins lists the skins.
constexpr const char* kDefaultNames[] = {"steve", "alex", "ari", "efe", "kai", "makena", "noor", "sunny", "zuri"};
// Ties the folder name used in the jar and the cache to the model name used in the library: "wide"
// pictures are listed with the model "classic", while "slim" is the same word on both sides.
struct Variant {
    const char* folder;
    const char* model;
};
constexpr Variant kVariants[] = {{"wide", "classic"}, {"slim", "slim"}};

// A default skin inside the game's jar is a few kilobytes; anything beyond this is not one.
constexpr zip_uint64_t kMaxDefaultSkinBytes = 1'000'000;

// Five keys must be present as strings. Only "cape" may be absent or null, and both mean no cape,
// but a cape of another type, such as a number, still rejects the entry.
std::optional<Skin> parse_skin(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    Skin s;
    auto text = [&](const char* key, std::string& out) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!text("id", s.id) || !text("name", s.name) || !text("model", s.model) || !text("path", s.path) ||
        !text("source", s.source))
        return std::nullopt;
    auto c = j.find("cape");
    if (c != j.end() && !c->is_null()) {
        if (!c->is_string()) return std::nullopt;
        s.cape = c->get<std::string>();
    }
    return s;
}

// One bad entry rejects the whole library instead of being skipped. load_library then keeps the
// text aside, whereas a skipped entry would silently vanish with the next save. A missing "active"
// is accepted, but a present one must be an object holding only strings.
std::optional<Library> library_from(const Json* skins, const Json* active) {
    if (!skins || !skins->is_array()) return std::nullopt;
    Library lib;
    for (auto& e : *skins) {
        auto s = parse_skin(e);
        if (!s) return std::nullopt;
        lib.skins.push_back(std::move(*s));
    }
    if (active) {
        if (!active->is_object()) return std::nullopt;
        for (auto it = active->begin(); it != active->end(); ++it)
            if (!it->is_string()) return std::nullopt;
        lib.active = *active;
    }
    return lib;
}

fs::path library_file(const fs::path& skins_dir) { return skins_dir / "skins.json"; }

// The library's pictures lie directly in the skins folder. A stored path counts by its file name only:
// its folder may be an earlier place of the game folder (with either kind of separator). A name that cannot be
// a library picture gives none, and such an entry is neither shown nor acted on.
std::optional<fs::path> own_file(const fs::path& skins_dir, const std::string& stored) {
    // Both separators are searched whatever the platform, so "C:\game\skins\a.png" and
    // "/game/skins/a.png" both give "a.png". What remains has no separator and must end in ".png"
    // with something before it, so neither ".." nor a bare ".png" gets through.
    std::size_t cut = stored.find_last_of("/\\");
    std::string name = cut == std::string::npos ? stored : stored.substr(cut + 1);
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".png") != 0) return std::nullopt;
    return skins_dir / name;
}

std::string cut_chars(std::string_view s, std::size_t n) {
    std::u32string u = to_u32(s);
    if (u.size() > n) u.resize(n);
    return to_utf8(u);
}

// Only a first letter from a to z is changed, which is enough for the names in kDefaultNames:
// "steve" becomes "Steve".
std::string capitalised(std::string_view s) {
    std::string out(s);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The error_code overload does not throw, so a path that cannot be examined simply counts as
// absent.
bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Copies the default skins found in one jar into the cache folder; the number of files written.
int copy_defaults_from_jar(const fs::path& jar, const fs::path& cache) {
    int fd = open_regular(jar);
    if (fd < 0) return -1;
    int err = 0;
    // On success the archive takes over the descriptor, and zip_discard closes it later. On
    // failure it still belongs to this function, which has to close it before returning -1.
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
    if (!z) {
        ::close(fd);
        return -1;
    }
    int copied = 0;
    for (auto& v : kVariants) {
        for (auto* name : kDefaultNames) {
            std::string entry = std::string("assets/minecraft/textures/entity/player/") + v.folder + "/" + name + ".png";
            zip_int64_t idx = zip_name_locate(z, entry.c_str(), 0);
            // A jar may hold only some of the skins. Each missing or unreadable one is skipped on
            // its own, so the others are still copied.
            if (idx < 0) continue;
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(z, static_cast<zip_uint64_t>(idx), 0, &st) != 0) continue;
            // The declared size is used only when libzip marks it as known. This is a cheap early
            // refusal, and the loop below enforces the same limit on the real data.
            if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxDefaultSkinBytes) continue;
            zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0);
            if (!f) continue;
            // The size in the archive's directory may lie: count what is actually inflated.
            std::string bytes;
            char buf[16384];
            bool ok = true;
            for (;;) {
                zip_int64_t n = zip_fread(f, buf, sizeof buf);
                if (n < 0) {
                    ok = false;
                    break;
                }
                if (n == 0) break;
                bytes.append(buf, static_cast<std::size_t>(n));
                // The test runs after the append, so the buffer can pass the limit by at most one
                // 16384-byte chunk before the loop stops. A skin cut off here has ok set to false
                // and is never written.
                if (bytes.size() > kMaxDefaultSkinBytes) {
                    ok = false;
                    break;
                }
            }
            zip_fclose(f);
            if (!ok) continue;
            try {
                create_dirs(cache);  // with the first skin found: a jar without any makes nothing
                write_atomic(cache / (std::string(v.folder) + "-" + name + ".png"), bytes);
                ++copied;
            } catch (const Error&) {
            }
        }
    }
    // Nothing in the archive was changed, so it is closed by discarding. This also releases the
    // descriptor opened at the start.
    zip_discard(z);
    return copied;
}

// Checks all 18 files, nine names in two variants, by presence alone and not by content. While
// even one is missing, prepare_default_skins searches the jars again on every call.
bool all_defaults_present(const fs::path& cache) {
    for (auto& v : kVariants)
        for (auto* name : kDefaultNames)
            if (!file_exists(cache / (std::string(v.folder) + "-" + name + ".png"))) return false;
    return true;
}

}  // namespace

// ---- folders ----

fs::path skins_dir(App& app) { return ensure_game_dir(app) / "skins"; }

fs::path ensure_skins_dir(App& app) {
    fs::path p = skins_dir(app);
    create_dirs(p);
    return p;
}

fs::path ensure_drafts_dir(App& app) {
    fs::path p = ensure_skins_dir(app) / "drafts";
    create_dirs(p);
    return p;
}

// prepare_default_skins builds the same "art/skins" path by itself, so the two must be changed
// together.
fs::path default_skins_dir(App& app) { return game_dir(app) / "art" / "skins"; }

// ---- the picture rule ----

void check_png_header(std::string_view b) {
    static constexpr unsigned char sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The 24-byte minimum covers the signature and also the width and height that check_skin_png
    // reads next, whose last byte is at offset 23. The length test has to come before memcmp,
    // which would otherwise read past a short input.
    if (b.size() < 24 || std::memcmp(b.data(), sig, 8) != 0) fail("Це не PNG-картинка");
}

void check_skin_png(std::string_view b) {
    check_png_header(b);
    // Reads a big-endian number: the bytes 00 00 00 40 give 64. The cast to unsigned char matters
    // because a plain char may be signed, and a byte of 0x80 or more would then spread ones into
    // the higher bits.
    auto be32 = [&](std::size_t off) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[off])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(b[off + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(b[off + 2])) << 8) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(b[off + 3]));
    };
    std::uint32_t w = be32(16), h = be32(20);
    // The width is fixed at 64, while the height may be 64 or 32.
    if (w == 64 && (h == 64 || h == 32)) return;
    fail("Скін має бути 64×64, а цей " + std::to_string(w) + "×" + std::to_string(h));
}

// ---- the library file ----

Json skin_json(const Skin& s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["model"] = s.model;
    j["path"] = s.path;
    j["source"] = s.source;
    // A missing cape is written as null rather than left out, and parse_skin reads null back as no
    // cape.
    j["cape"] = s.cape ? Json(*s.cape) : Json(nullptr);
    return j;
}

std::optional<Library> parse_library(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed.value) return std::nullopt;
    const Json& doc = *parsed.value;
    // Two layouts are accepted: an object with "skins" and "active", or an array holding the same
    // two values by position, where the second may be absent. library_text writes the object form,
    // so an array file changes layout at the next save.
    if (doc.is_object()) {
        auto s = doc.find("skins");
        auto a = doc.find("active");
        return library_from(s == doc.end() ? nullptr : &*s, a == doc.end() ? nullptr : &*a);
    }
    if (doc.is_array()) {
        if (doc.empty() || doc.size() > 2) return std::nullopt;
        return library_from(&doc[0], doc.size() > 1 ? &doc[1] : nullptr);
    }
    return std::nullopt;
}

std::string library_text(const Library& lib) {
    Json doc = Json::object();
    doc["skins"] = Json::array();
    for (auto& s : lib.skins) doc["skins"].push_back(skin_json(s));
    // Anything but an object is replaced by an empty one, because library_from would reject the
    // whole file when reading it back.
    doc["active"] = lib.active.is_object() ? lib.active : Json::object();
    return pretty(doc);
}

// A caller that changes the library must hold this lock from load_library through save_library.
// Otherwise two changes could start from the same text, and the later save would drop the earlier
// one.
StoreLock lock_library(App& app) {
    try {
        return lock_store(library_file(game_dir(app) / "skins"));
    } catch (const std::exception&) {
        // No game folder can be named: nothing will be read or written, any lock will do.
        static std::mutex fallback;
        return StoreLock(std::unique_lock<std::mutex>(fallback), StoreFileLock());
    }
}

Library load_library(App& app) {
    fs::path dir;
    try {
        dir = skins_dir(app);
    } catch (const std::exception&) {
        return {};
    }
    fs::path file = library_file(dir);
    auto bytes = read_store_file(file).bytes;
    // No stored text means an empty library, not an error, so the first save_skin can start from
    // here.
    if (!bytes) return {};
    auto lib = parse_library(*bytes);
    if (!lib) {
        // Keep what was there: the next save replaces the file.
        keep_broken(file, *bytes);
        return {};
    }
    // Points each picture at the present skins folder, so "/old/skins/a.png" becomes "a.png"
    // inside dir. An entry without a usable name keeps its stored path and stays in the library,
    // so a later save does not lose it.
    for (auto& skin : lib->skins)
        if (auto f = own_file(dir, skin.path)) skin.path = path_text(*f);
    return *lib;
}

void save_library(App& app, const Library& lib) {
    fs::path dir = ensure_skins_dir(app);
    write_atomic(library_file(dir), library_text(lib));
}

// ---- drafts clean-up ----

void clean_drafts(const fs::path& drafts) { clean_drafts(drafts, std::chrono::system_clock::now()); }

// Taking the current time as a parameter lets a caller fix the moment that ages are measured from.
// A folder that is missing or cannot be opened ends the call quietly.
void clean_drafts(const fs::path& drafts, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    fs::directory_iterator it(drafts, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        // lstat looks at the entry itself, so a link is judged by its own age and unlink removes
        // the link, not its target.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A file dated in the future, for instance after the clock was set back, has no meaningful
        // age and is kept.
        if (mtime > now) continue;
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
        // The age is cut to whole seconds and must exceed the limit, so a draft exactly at the
        // limit stays.
        if (age > static_cast<long long>(kDraftMaxAgeSecs)) ::unlink(it->path().c_str());
    }
}

// ---- default skins ----

std::vector<Skin> prepare_default_skins(App& app) {
    std::vector<Skin> out;
    fs::path gd;
    try {
        gd = ensure_game_dir(app);
    } catch (const std::exception&) {
        return out;
    }
    fs::path cache = gd / "art" / "skins";
    if (!all_defaults_present(cache)) {
        std::error_code ec;
        struct Candidate {
            struct timespec mtime;
            fs::path path;
        };
        std::vector<Candidate> jars;
        fs::directory_iterator it(gd / "versions", ec), end;
        if (!ec) {
            for (; it != end; it.increment(ec)) {
                if (ec) break;
                std::string name = it->path().filename().native();
                // Expects each version folder to hold a jar of the same name, such as
                // "versions/1.20/1.20.jar". Folders without one are passed over.
                fs::path jar = it->path() / (name + ".jar");
                struct stat st {};
                if (::stat(jar.c_str(), &st) != 0) continue;
                jars.push_back({st.st_mtim, jar});
            }
        }
        // Sorts from oldest to newest, with nanoseconds and then the path settling ties so that
        // the order is repeatable. The loop below walks it backwards, so the newest jar is tried
        // first, and it stops at the first jar that yields at least one skin.
        std::sort(jars.begin(), jars.end(), [](const Candidate& a, const Candidate& b) {
            if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
            if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
            return a.path < b.path;
        });
        for (auto j = jars.rbegin(); j != jars.rend(); ++j)
            if (copy_defaults_from_jar(j->path, cache) > 0) break;
    }
    for (auto* name : kDefaultNames) {
        for (auto& v : kVariants) {
            fs::path f = cache / (std::string(v.folder) + "-" + name + ".png");
            // Files that could not be obtained are left out, so the list may be shorter than 18 or
            // even empty. Names form the outer loop, which puts the wide and slim variants of one
            // skin side by side.
            if (!file_exists(f)) continue;
            Skin s;
            s.id = std::string("default-") + v.folder + "-" + name;
            s.name = capitalised(name);
            s.model = v.model;
            s.path = path_text(f);
            s.source = "default";
            out.push_back(std::move(s));
        }
    }
    return out;
}

// ---- library commands ----

Json skins_list(App& app) {
    // Listing writes nothing but old drafts away: no folder and no lock file appear in a game folder that
    // the wardrobe never wrote into (a store is replaced whole, so a read needs no lock).
    fs::path dir;
    try {
        dir = skins_dir(app);
    } catch (const std::exception&) {
    }
    if (!dir.empty()) clean_drafts(dir / "drafts");
    Library lib = load_library(app);
    Json mine = Json::array();
    // An entry is listed only when its picture exists. Hidden entries remain in the library file,
    // because listing does not save it.
    for (auto& s : lib.skins)
        if (auto f = own_file(dir, s.path); f && !dir.empty() && file_exists(*f)) mine.push_back(skin_json(s));
    Json defaults = Json::array();
    for (auto& s : prepare_default_skins(app)) defaults.push_back(skin_json(s));
    Json out = Json::object();
    out["defaults"] = std::move(defaults);
    out["mine"] = std::move(mine);
    out["active"] = lib.active;
    return out;
}

Skin save_skin(App& app, const std::string& draft, const std::string& name, const std::string& model,
               const std::string& source, const std::optional<std::string>& replace, const std::optional<std::string>& cape_arg) {
    std::optional<std::string> cape;
    // An empty cape argument means the same as an absent one: the skin has no cape.
    if (cape_arg && !cape_arg->empty()) cape = *cape_arg;
    fs::path drafts = ensure_drafts_dir(app);

    // The draft must be a file directly in the drafts folder, once links and ".." are resolved.
    fs::path dp(draft);
    if (draft.empty() || !dp.has_parent_path() || !dp.has_filename()) fail("Невідомий файл скіна");
    std::error_code ec;
    // weakly_canonical accepts a path whose last part does not exist, so a vanished draft gets as
    // far as the read below and its own message.
    fs::path real = fs::weakly_canonical(dp, ec);
    if (ec) fail("Невідомий файл скіна");
    // The drafts folder is resolved too, since the game folder may itself be reached through a
    // link and the two paths would then never match. Comparing parents also refuses subfolders,
    // and "drafts/../a.png" fails because its parent is the skins folder.
    fs::path real_drafts = fs::weakly_canonical(drafts, ec);
    if (ec || real.parent_path() != real_drafts) fail("Невідомий файл скіна");

    auto bytes = read_regular(real, kMaxSkinFileBytes);
    if (!bytes) fail("Чернетка скіна вже зникла — додай його ще раз");
    check_skin_png(*bytes);

    // Any model other than "slim" is stored as "classic", including the empty one that
    // import_skin_file gives.
    std::string mdl = model == "slim" ? "slim" : "classic";
    std::string nm = cut_chars(trim(name), 32);
    if (nm.empty()) nm = "Мій скін";

    auto lock = lock_library(app);
    Library lib = load_library(app);
    Skin result;
    if (!replace) {
        Skin s;
        s.id = uuid_v4();
        fs::path file = ensure_skins_dir(app) / (s.id + ".png");
        // The picture is written before the library names it, so a failed write leaves no entry
        // without a file.
        write_atomic(file, *bytes);
        s.name = nm;
        s.model = mdl;
        s.path = path_text(file);
        s.source = source == "nick" ? "nick" : "file";
        s.cape = cape;
        // New skins go to the front, so the list runs from the newest to the oldest addition.
        lib.skins.insert(lib.skins.begin(), s);
        result = s;
    } else {
        auto it = std::find_if(lib.skins.begin(), lib.skins.end(), [&](const Skin& s) { return s.id == *replace; });
        if (it == lib.skins.end()) fail("Скін не знайдено");
        // Only a picture of the skins folder is ever overwritten.
        auto file = own_file(ensure_skins_dir(app), it->path);
        if (!file) fail("Скін не знайдено");
        write_atomic(*file, *bytes);
        // The replaced entry keeps its id, source and place in the list, so anything in "active"
        // that refers to the id stays valid. The source argument is not used in this branch.
        it->path = path_text(*file);
        it->name = nm;
        it->model = mdl;
        it->cape = cape;
        result = *it;
    }
    save_library(app, lib);
    // The draft goes only once the library holds the skin, so a failed save can be retried.
    ::unlink(real.c_str());
    return result;
}

void update_skin(App& app, const std::string& id, const std::optional<std::string>& name,
                 const std::optional<std::string>& model, const std::optional<std::string>& cape) {
    auto lock = lock_library(app);
    Library lib = load_library(app);
    auto it = std::find_if(lib.skins.begin(), lib.skins.end(), [&](const Skin& s) { return s.id == id; });
    if (it == lib.skins.end()) fail("Скін не знайдено");
    // Unlike the name and the model, an absent cape is not "leave as it is": it clears the stored
    // one. A caller that wants to keep the cape has to pass it again.
    if (cape && !cape->empty()) it->cape = *cape;
    else it->cape.reset();
    if (name) {
        std::string nm = cut_chars(trim(*name), 32);
        // A blank name keeps the old one, and an unknown model is ignored in the same way. Neither
        // raises an error.
        if (!nm.empty()) it->name = nm;
    }
    if (model && (*model == "slim" || *model == "classic")) it->model = *model;
    save_library(app, lib);
}

// An unknown id is not an error: nothing is removed and the library is saved with the same skins.
// A picture that cannot be deleted does not stop the entry from being removed.
void remove_skin(App& app, const std::string& id) {
    auto lock = lock_library(app);
    Library lib = load_library(app);
    auto it = std::find_if(lib.skins.begin(), lib.skins.end(), [&](const Skin& s) { return s.id == id; });
    if (it != lib.skins.end()) {
        // Only a picture of the skins folder is ever deleted.
        try {
            if (auto file = own_file(ensure_skins_dir(app), it->path)) ::unlink(file->c_str());
        } catch (const std::exception&) {
        }
    }
    lib.skins.erase(std::remove_if(lib.skins.begin(), lib.skins.end(), [&](const Skin& s) { return s.id == id; }),
                    lib.skins.end());
    // Drops each active entry that points at the removed skin, so no reference to a missing id
    // remains. Removing "x" from {"a": "x", "b": "y"} leaves {"b": "y"}. Building a new object
    // avoids erasing from the one being walked.
    Json active = Json::object();
    for (auto a = lib.active.begin(); a != lib.active.end(); ++a)
        if (!(a->is_string() && a->get<std::string>() == id)) active[a.key()] = *a;
    lib.active = std::move(active);
    save_library(app, lib);
}

}  // namespace dalvo::wardrobe
