#include "game/crash/crash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <set>
#include <vector>

#include "game/crash/report_path.hpp"
#include "game/dir/dir.hpp"
#include "lib/dispatch.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/zip_reader.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

namespace {

// The most read of each log and of the crash report: their last 4 MiB. A crash shows at the end of
// a log (the lines that lead to it, the exception with its causes and the last mod-loading errors), and
// a crash report is tens of kilobytes; the verdict rules and the shown tail need nothing earlier.
constexpr std::uint64_t kMaxLogRead = 4u << 20;

// Mod descriptors are small; anything bigger than this is not one.
constexpr std::uint64_t kMaxDescriptor = 4u << 20;
constexpr std::size_t kTailLines = 40;

// Lines as a reader of logs sees them: a line ends at a line feed, a carriage return before it goes.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The value of a mods.toml line: the text between its first and second double quote.
std::optional<std::string> toml_value(std::string_view line) {
    auto q = line.find('"');
    if (q == std::string_view::npos) return std::nullopt;
    auto rest = line.substr(q + 1);
    auto q2 = rest.find('"');
    return std::string(q2 == std::string_view::npos ? rest : rest.substr(0, q2));
}

// Builds the mod index from the jars in turn. One mod id may stand in several jars (an old version
// switched off beside the new one, a dependency section that names another mod): the file named for an
// id is the one the game loads, so a jar that declares the id beats one that only mentions it, and among
// those a switched-on jar beats a switched-off one, whatever order the folder lists them in. Between
// equals, a descriptor's own id and a display name take the place of what came before; a bare mods.toml
// "modId" only fills a gap.
class IndexBuilder {
public:
    explicit IndexBuilder(ModIndex& index) : index_(index) {}

    void jar(std::string file, bool enabled) {
        file_ = std::move(file);
        enabled_ = enabled;
    }

    void put(const std::string& id, const std::string& name, bool declared, bool replace_equal) {
        auto it = rank_.find(id);
        if (it != rank_.end()) {
            const Rank& old = it->second;
            bool wins = declared != old.declared ? declared : enabled_ != old.enabled ? enabled_ : replace_equal;
            if (!wins) return;
        }
        index_[id] = {name, file_};
        rank_[id] = {declared, enabled_};
    }

private:
    struct Rank {
        bool declared = false;
        bool enabled = false;
    };
    ModIndex& index_;
    std::map<std::string, Rank> rank_;
    std::string file_;
    bool enabled_ = true;
};

void index_toml(IndexBuilder& index, const std::string& text) {
    std::optional<std::string> current;
    bool in_mods = false;  // inside a [[mods]] table, where a mod declares itself
    for (auto raw : lines_of(text)) {
        std::string line = trim(raw);
        if (starts_with(line, "[[")) {
            in_mods = starts_with(line, "[[mods]]");
        } else if (starts_with(line, "modId")) {
            if (auto v = toml_value(std::string_view(line).substr(5))) {
                current = *v;
                index.put(*v, *v, in_mods, false);
            }
        } else if (starts_with(line, "displayName")) {
            auto v = toml_value(std::string_view(line).substr(11));
            if (v && current) index.put(*current, *v, in_mods, true);
        }
    }
}

void index_json(IndexBuilder& index, const std::string& text) {
    auto doc = parse_lenient(text);
    if (!doc || !doc->is_object()) return;
    const Json* quilt = nullptr;
    if (auto it = doc->find("quilt_loader"); it != doc->end() && it->is_object()) quilt = &*it;
    std::optional<std::string> id = get_string(*doc, "id");
    if (!id && quilt) id = get_string(*quilt, "id");
    if (!id || id->empty()) return;
    std::optional<std::string> name = get_string(*doc, "name");
    if (!name && quilt) {
        if (auto m = quilt->find("metadata"); m != quilt->end() && m->is_object()) name = get_string(*m, "name");
    }
    index.put(*id, name.value_or(*id), true, true);
}

struct Verdict {
    std::string kind, title, detail;
    Json mods = Json::array();
    Json missing = Json::array();
};

std::string name_of(const ModIndex& index, const std::string& id) { return mod_ref(index, id)["name"].get<std::string>(); }

std::string first_chars(const std::string& s, std::size_t n) {
    std::u32string u = to_u32(s);
    if (u.size() > n) u.resize(n);
    return to_utf8(u);
}

// Removes from both ends every character that is not a letter, a digit, "_" or "-".
std::string clean_id(const std::string& s) {
    std::u32string u = to_u32(s);
    auto keep = [](char32_t c) { return is_alphanumeric(c) || c == U'_' || c == U'-'; };
    std::size_t b = 0, e = u.size();
    while (b < e && !keep(u[b])) ++b;
    while (e > b && !keep(u[e - 1])) --e;
    return to_utf8(u.substr(b, e - b));
}

// The text after the first occurrence of marker, up to its second occurrence (if any).
std::optional<std::string_view> after_marker(std::string_view text, std::string_view marker) {
    auto p = text.find(marker);
    if (p == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(p + marker.size());
    auto q = rest.find(marker);
    return q == std::string_view::npos ? rest : rest.substr(0, q);
}

std::optional<Verdict> rule_missing_dep(const std::vector<std::string_view>& lines, const ModIndex& index) {
    std::map<std::string, std::string> found;  // dependency -> first requester
    for (auto raw : lines) {
        std::string l = trim(raw);
        if (contains(l, "which is missing") && contains(l, "requires")) {
            std::string requester = text_between(l, "(", ")").value_or("");
            auto dep = text_between(l, "of mod '", "'");
            if (!dep) dep = text_between(l, "version of ", ",");
            if (!dep) dep = text_between(l, "of '", "'");
            std::string d = trim(dep.value_or(""));
            if (auto inner = text_between(d, "(", ")")) d = *inner;
            if (!d.empty() && d != "java" && d != "minecraft") found.emplace(d, requester);
        }
        auto id = text_between(l, "Mod ID: '", "'");
        auto by = text_between(l, "Requested by: '", "'");
        if (id && by) found.emplace(*id, *by);
    }
    if (found.empty()) return std::nullopt;
    Verdict v{"missing_dep", "Бракує мода, без якого інші не працюють", ""};
    std::string detail;
    for (auto& [dep, req] : found) {
        if (!detail.empty()) detail += "; ";
        detail += name_of(index, dep) + " потрібен для " + name_of(index, req);
        v.missing.push_back(Json::array({dep, req}));
    }
    v.detail = detail;
    return v;
}

std::optional<Verdict> rule_wrong_version(const std::vector<std::string_view>& lines, const ModIndex& index) {
    for (auto raw : lines) {
        std::string l = trim(raw);
        if (!contains(l, "requires") || !(contains(l, "'Minecraft'") || contains(l, "of minecraft"))) continue;
        auto mod = text_between(l, "(", ")");
        if (!mod) continue;
        Verdict v{"wrong_version", "Мод зроблений для іншої версії гри",
                  name_of(index, *mod) +
                      " не підходить до цієї версії Minecraft. Вимкни його або знайди версію для своєї гри в каталозі."};
        v.mods.push_back(mod_ref(index, *mod));
        return v;
    }
    return std::nullopt;
}

std::optional<Verdict> rule_incompatible(const std::vector<std::string_view>& lines, const ModIndex& index) {
    for (auto raw : lines) {
        std::string l = trim(raw);
        auto r = after_marker(l, "is incompatible with");
        if (!r) continue;
        auto a = text_between(l, "(", ")");
        auto b = text_between(*r, "(", ")");
        if (!b) b = text_between(*r, "'", "'");
        if (!a || !b) continue;
        Verdict v{"incompatible", "Два моди не можуть працювати разом",
                  name_of(index, *a) + " конфліктує з " + name_of(index, *b) + ". Вимкни один із них."};
        v.mods.push_back(mod_ref(index, *a));
        v.mods.push_back(mod_ref(index, *b));
        return v;
    }
    return std::nullopt;
}

std::optional<Verdict> rule_mixin(const std::vector<std::string_view>& lines, const ModIndex& index) {
    for (auto l : lines) {
        if (!contains(l, "Mixin") || !(contains(l, "failed") || contains(l, "Error") || contains(l, "error"))) continue;
        auto cand = text_between(l, "from mod ", "]");
        if (!cand) cand = text_between(l, "from mod ", " ");
        if (!cand) cand = text_between(l, "mixins.", ".json");
        if (!cand) continue;
        std::string id = clean_id(*cand);
        if (id.empty() || !index.count(id)) continue;
        Verdict v{"mixin", "Мод зламався під час запуску",
                  name_of(index, id) +
                      " не зміг вбудуватися в гру — найчастіше він не для цієї версії або конфліктує з іншим модом."};
        v.mods.push_back(mod_ref(index, id));
        return v;
    }
    return std::nullopt;
}

std::optional<Verdict> rule_config(const std::vector<std::string_view>& lines) {
    for (auto l : lines) {
        if (!contains(l, "config")) continue;
        if (!(contains(l, "ParsingException") || contains(l, "Failed loading config") || contains(l, "Failed to load config")))
            continue;
        return Verdict{"config", "Пошкоджений файл налаштувань мода",
                       "Гра не змогла прочитати конфіг: " + first_chars(trim(l), 200) +
                           ". Видали цей файл у теці config збірки — мод створить новий."};
    }
    return std::nullopt;
}

std::optional<Verdict> rule_suspect(const std::string& report, const ModIndex& index) {
    auto s = after_marker(report, "Suspected Mod");
    if (!s) return std::nullopt;
    auto lines = lines_of(*s);
    Json mods = Json::array();
    std::set<std::string> listed;
    std::string names;
    for (std::size_t i = 1; i < lines.size() && i <= 6; ++i) {
        auto id = text_between(lines[i], "(", ")");
        if (!id || !index.count(*id) || listed.count(*id)) continue;
        listed.insert(*id);
        mods.push_back(mod_ref(index, *id));
        if (!names.empty()) names += ", ";
        names += name_of(index, *id);
    }
    if (mods.empty()) return std::nullopt;
    Verdict v{"suspect", "Схоже, гру зламав мод",
              "У звіті про краш підозрюється: " + names + ". Спробуй вимкнути й запустити ще раз."};
    v.mods = std::move(mods);
    return v;
}

// The newest crash report changed no earlier than five seconds before the game started.
std::optional<fs::path> pick_report(const fs::path& dir, std::uint64_t since) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    struct timespec best_time {};
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtim.tv_sec < 0) continue;
        if (static_cast<std::uint64_t>(st.st_mtim.tv_sec) + 5 < since) continue;
        bool newer = !best || st.st_mtim.tv_sec > best_time.tv_sec ||
                     (st.st_mtim.tv_sec == best_time.tv_sec && st.st_mtim.tv_nsec >= best_time.tv_nsec);
        if (newer) {
            best = it->path();
            best_time = st.st_mtim;
        }
    }
    return best;
}

// Whether a log was last changed no earlier than two seconds before the launch moment since (whole
// seconds; since 0 takes every log).
bool written_since(const fs::path& p, std::uint64_t since) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return false;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) + 2 >= since;
}

}  // namespace

std::optional<std::string> text_between(std::string_view text, std::string_view opening, std::string_view closing) {
    auto a = text.find(opening);
    if (a == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(a + opening.size());
    auto b = rest.find(closing);
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, b));
}

std::string read_text_lossy(const fs::path& p) { return read_tail_lossy(p, kMaxLogRead); }

std::string read_tail_lossy(const fs::path& p, std::uint64_t max_bytes) {
    // Without blocking: a FIFO or a device named like a log would otherwise hold the open or the read.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t from = size > max_bytes ? size - max_bytes : 0;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size - from));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    // A tail starts inside a line: that part of a line is no line to read.
    if (from > 0) {
        auto nl = bytes.find('\n');
        bytes.erase(0, nl == std::string::npos ? bytes.size() : nl + 1);
    }
    return lossy_utf8(bytes);
}

std::optional<std::string> read_mod_metadata(const ZipReader& jar, std::string_view entry) {
    auto text = jar.read_opt(entry, kMaxDescriptor);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

Json mod_ref(const ModIndex& index, const std::string& id) {
    Json out = Json::object();
    out["id"] = id;
    auto it = index.find(id);
    if (it != index.end()) {
        out["name"] = it->second.name;
        out["file"] = it->second.file;
    } else {
        out["name"] = id;
        out["file"] = nullptr;
    }
    return out;
}

ModIndex build_mod_index(const fs::path& mods_dir) {
    ModIndex index;
    std::error_code ec;
    fs::directory_iterator it(mods_dir, ec), end;
    if (ec) return index;
    IndexBuilder builder(index);
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string file = path_text(it->path().filename());
        bool enabled = !ends_with(file, ".disabled");
        if (!enabled) file.resize(file.size() - 9);
        if (!ends_with(file, ".jar")) continue;
        auto jar = ZipReader::open(it->path());
        if (!jar) continue;
        builder.jar(file, enabled);
        auto text = read_mod_metadata(*jar, "fabric.mod.json");
        if (!text) text = read_mod_metadata(*jar, "quilt.mod.json");
        if (text) {
            index_json(builder, *text);
            continue;
        }
        text = read_mod_metadata(*jar, "META-INF/neoforge.mods.toml");
        if (!text) text = read_mod_metadata(*jar, "META-INF/mods.toml");
        if (text) index_toml(builder, *text);
    }
    return index;
}

Json analyze_crash(const fs::path& folder, std::uint64_t since) {
    ModIndex index = build_mod_index(folder / "mods");
    auto report_path = pick_report(folder / "crash-reports", since);
    std::string report = report_path ? read_text_lossy(*report_path) : std::string();
    // The game writes latest.log itself, well into its start: a game that fails before that leaves the
    // last session's log behind, which says nothing of this run. Only a log written since the launch
    // (since minus 2 seconds, as the console follows it) is judged and shown; without one the tail is this
    // run's own output, which the launcher writes anew at every start.
    fs::path latest_path = folder / "logs" / "latest.log";
    bool fresh = written_since(latest_path, since);
    std::string latest = fresh ? read_text_lossy(latest_path) : std::string();
    std::string output = read_text_lossy(folder / "logs" / "launcher-output.log");

    Json tail = Json::array();
    {
        auto ll = lines_of(fresh ? latest : output);
        std::size_t from = ll.size() > kTailLines ? ll.size() - kTailLines : 0;
        for (std::size_t i = from; i < ll.size(); ++i) tail.push_back(std::string(ll[i]));
    }

    std::string all = report + "\n" + latest + "\n" + output;
    auto lines = lines_of(all);

    std::optional<Verdict> v = rule_missing_dep(lines, index);
    if (!v) v = rule_wrong_version(lines, index);
    if (!v) v = rule_incompatible(lines, index);
    if (!v && (contains(all, "UnsupportedClassVersionError") ||
               contains(all, "compiled by a more recent version of the Java Runtime")))
        v = Verdict{"java", "Мод потребує новішої Java",
                    "Один із модів зібраний для новішої Java, ніж та, на якій запускається ця версія гри. Найчастіше це мод "
                    "не для цієї версії Minecraft. Якщо в налаштуваннях збірки вибрана своя Java — поверни «Автоматично»."};
    if (!v && (contains(all, "java.lang.OutOfMemoryError") || contains(all, "Could not reserve enough space") ||
               contains(all, "There is insufficient memory"))) {
        bool system = contains(all, "Could not reserve enough space") || contains(all, "insufficient memory");
        v = Verdict{"memory", "Грі забракло пам’яті",
                    system ? std::string("Виділено більше пам’яті, ніж ") + platform::os().system_word +
                                 " може дати. Зменш пам’ять у налаштуваннях (Java і пам’ять) або закрий важкі програми."
                           : "Збірці не вистачило виділеної пам’яті. Додай 1–2 ГБ у налаштуваннях збірки (вкладка «Запуск»)."};
    }
    if (!v) v = rule_mixin(lines, index);
    if (!v) v = rule_config(lines);
    if (!v) v = rule_suspect(report, index);
    if (!v)
        v = Verdict{"unknown", "Гра закрилась з помилкою",
                    report_path ? "Точну причину не впізнали. Подивись звіт про краш або надішли його нам — розберемося."
                                : "Звіту про краш немає — гра закрилась ще до завантаження. Останні рядки логу нижче."};

    Json out = Json::object();
    out["kind"] = v->kind;
    out["title"] = v->title;
    out["detail"] = v->detail;
    out["mods"] = v->mods;
    out["missing"] = v->missing;
    out["report"] = report_path ? Json(path_text(*report_path)) : Json(nullptr);
    out["tail"] = tail;
    return out;
}

void register_crash_commands(CommandTable& t) {
    t.add({"crash_analyze", Mode::Sync, {arg("id"), arg("since", Kind::U64)}, [](Call& c) {
               std::string id = c.args.text("id");
               if (id.find_first_of("/\\.") != std::string::npos) fail("Неправильна збірка");
               fs::path dir = ensure_game_dir(c.app) / "instances";
               if (!id.empty()) dir /= id;
               return analyze_crash(dir, c.args.u64("since"));
           }});
    t.add({"crash_open", Mode::Sync, {arg("path")}, [](Call& c) {
               c.app.shell().open_path(crash_report_file(game_dir(c.app), c.args.text("path")));
               return Json(nullptr);
           }});
}

}  // namespace dalvo::game
