/*
 * Finds, downloads and installs a newer release of the launcher through three commands. The check
 * reads the manifest and compares versions; the download repeats that check, fetches the package
 * under a size limit, verifies it and stores it in Pending. The install takes the release out of
 * Pending, verifies it again, unpacks the single program, swaps it for the target file and
 * restarts into it. An install therefore needs an earlier successful download. The updater key and
 * the install target are shared settings behind one mutex.
 */
#include "update/update.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "build_config.hpp"
#include "dalvo/services.hpp"
#include "game/state.hpp"
#include "lib/dispatch.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "update/minisign.hpp"
#include "update/pending.hpp"

namespace dalvo::update {

namespace {

// The same ceiling of 268435456 bytes applies to the announced length, to the bytes received and
// to the unpacked program, so a small archive cannot expand without limit.
constexpr std::size_t kMaxDownload = 256u << 20;  // 256 MiB
constexpr const char* kProgramName = "dalvo-launcher";

// Guards g_key and g_target. The accessors copy the value out under the lock, so no caller holds a
// reference into them.
std::mutex g_mutex;
std::optional<std::string> g_key;
std::optional<fs::path> g_target;

// ---- semantic versions ----

struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre, build;
};

// An empty string is not a number, although all_of alone would say yes.
bool numeric(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The longest version or publication date taken from a manifest; real ones are a few dozen characters.
constexpr std::size_t kMaxManifestText = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A dot-separated list of non-empty identifiers of [0-9A-Za-z-]; none when one is empty or holds
// anything else.
std::optional<std::vector<std::string>> identifiers(std::string_view s) {
    std::vector<std::string> out = split(s, '.');
    for (auto& id : out)
        if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return std::nullopt;
    return out;
}

// One number of major.minor.patch: "0" or digits without a leading zero, within 64 bits.
std::optional<unsigned long long> version_number(std::string_view s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned long long v = 0;
    for (char c : s) {
        unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With v =
        // 1844674407370955161 the digit 5 still fits and gives the largest 64-bit value; the digit
        // 6 lowers the bound to 1844674407370955160 and the number is refused.
        if (v > (~0ull - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

[[noreturn]] void invalid_version(const std::string& text) { fail("Invalid version: \"" + text + "\""); }

// MAJOR.MINOR.PATCH[-PRE][+BUILD]: the build after the first "+", the pre-release after the first "-"
// before it.
SemVer parse_semver(const std::string& text) {
    // The text is quoted in the error, so an oversized one is cut to 256 bytes first. The cut can
    // split a UTF-8 character, which is why the piece goes through lossy_utf8.
    if (text.size() > kMaxManifestText) invalid_version(lossy_utf8(text.substr(0, kMaxManifestText)) + "…");
    std::string_view rest(text);
    std::string_view build_text, pre_text;
    bool has_build = false, has_pre = false;
    // The build is cut off before the dash is looked for, since a build may hold dashes itself:
    // "1.2.3+b-7" has the build "b-7" and no pre-release. In "1.2.3-rc-1" the first dash splits,
    // leaving "rc-1".
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        has_build = true;
        build_text = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        has_pre = true;
        pre_text = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }
    std::vector<std::string> core = split(rest, '.');
    if (core.size() != 3) invalid_version(text);
    SemVer v;
    auto major = version_number(core[0]), minor = version_number(core[1]), patch = version_number(core[2]);
    if (!major || !minor || !patch) invalid_version(text);
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        auto ids = identifiers(pre_text);
        if (!ids) invalid_version(text);
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = identifiers(build_text);
        if (!ids) invalid_version(text);
        v.build = std::move(*ids);
    }
    // Leading zeros are refused in numeric pre-release identifiers only: "1.0.0-01" fails, while
    // "1.0.0-0a" and "1.0.0+01" pass.
    for (auto& p : v.pre)
        if (numeric(p) && p.size() > 1 && p[0] == '0') invalid_version(text);
    return v;
}

// Identifier lists: numbers below words, numbers by value, words by bytes, a shorter prefix lower.
int compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool na = numeric(a[i]), nb = numeric(b[i]);
        if (na && nb) {
            // Numbers are compared as text, so their length has no 64-bit limit. Without leading
            // zeros the longer one is larger: "9" is below "10" by size, and "12" is below "15" by
            // bytes at equal size.
            if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        } else if (na != nb) {
            // Exactly one side is a number here, and it ranks lower: "rc.1" is below "rc.beta".
            return na ? -1 : 1;
        } else if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    // All shared positions are equal, so the longer list wins: "rc" is below "rc.1".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A version without a pre-release stands above the same version with one, so 2.0.0-rc.1 can
    // update to 2.0.0 but not the other way round. An empty list would otherwise rank lowest in
    // compare_ids.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_ids(a.pre, b.pre)) return c;
    // Only reached when everything else is equal. A rebuild can therefore count as newer: 1.0.0+2
    // is above 1.0.0+1, and both are above 1.0.0.
    return compare_ids(a.build, b.build);
}

// ---- the manifest ----

struct Release {
    // Held without a leading "v", in the form that is later compared with the signed comment.
    std::string version;
    Json notes;     // text or null
    Json date;      // text or null
    std::string url;
    std::string signature;
    Json raw;       // the manifest as read
};

constexpr const char* kBadManifest = "Could not fetch a valid release JSON from the remote";
// The update dialog shows the notes up to this many characters; longer ones are cut.
constexpr std::size_t kNotesChars = 20000;

// The release for this platform when it is newer than the running program.
std::optional<Release> check() {
    // Has two quiet outcomes, a version that is not newer and a platform with no entry; a
    // malformed manifest fails instead. The version is judged first, so when it is not newer the
    // remaining fields are not examined at all.
    auto client = net::http_client();
    net::HttpResponse r;
    try {
        r = client.get(maker::site_downloads() + "/latest.json");
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    if (!r.ok()) fail(kBadManifest);
    auto doc = parse_lenient(r.body);
    if (!doc || !doc->is_object()) fail(kBadManifest);
    auto version = get_string(*doc, "version");
    if (!version) fail(kBadManifest);
    std::string v = *version;
    // Drops one "v" only: "v2.1.0" becomes "2.1.0", while "vv2.1.0" keeps a letter and fails to
    // parse.
    if (starts_with(v, "v")) v.erase(0, 1);
    bool newer = false;
    try {
        newer = is_newer(v, DALVO_VERSION);
    } catch (const Error&) {
        fail(kBadManifest);  // no semantic version, or an endless one
    }
    if (!newer) return std::nullopt;

    Release rel;
    rel.version = v;
    rel.raw = *doc;
    auto notes = get_string(*doc, "notes");
    rel.notes = notes ? Json(cut_text(*notes, kNotesChars)) : Json(nullptr);
    rel.date = nullptr;
    // A missing or null date is fine, but one that is present and unreadable rejects the whole
    // manifest.
    if (doc->contains("pub_date") && !(*doc)["pub_date"].is_null()) {
        auto d = get_string(*doc, "pub_date");
        auto f = d ? format_pub_date(*d) : std::nullopt;
        if (!f) fail(kBadManifest);
        rel.date = *f;
    }
    auto platforms = doc->find("platforms");
    if (platforms == doc->end() || !platforms->is_object()) fail(kBadManifest);
    auto entry = platforms->find(platform::os().update_platform);
    if (entry == platforms->end()) return std::nullopt;  // nothing published for this system
    if (!entry->is_object()) fail(kBadManifest);
    auto url = get_string(*entry, "url");
    auto sig = get_string(*entry, "signature");
    if (!url || !sig) fail(kBadManifest);
    // Checked here, before the address is stored, so download never receives a plain http one.
    if (!starts_with(*url, "https://")) fail("The update's address must use https");
    rel.url = *url;
    rel.signature = *sig;
    return rel;
}

// Whether a signed comment names the version as one of its words ("dalvo-launcher 2.0.27 linux-x86_64").
bool names_version(const std::string& comment, const std::string& version) {
    // Compares whole words, so "2.0.2" is not found inside "2.0.27", nor "2.0.27" inside
    // "12.0.27". A word with one leading "v", such as "v2.0.27", also counts.
    std::size_t i = 0;
    while (i < comment.size()) {
        std::size_t end = comment.find_first_of(" \t", i);
        if (end == std::string::npos) end = comment.size();
        std::string_view word(comment.data() + i, end - i);
        if (word == version || (word.size() == version.size() + 1 && word[0] == 'v' && word.substr(1) == version))
            return true;
        // Steps over one separator. Two spaces in a row give an empty word, which matches nothing
        // because a version that parsed is never empty.
        i = end + 1;
    }
    return false;
}

// The signature covers the bytes, and its trusted comment (covered too) must name the version the
// release is taken for: the manifest's version is not signed, so an older release announced as a newer
// one would otherwise pass.
void verify_release(std::string_view bytes, const std::string& signature, const std::string& version) {
    // The key is read at the time of the call, so a change through set_updater_key applies to
    // releases already downloaded as well.
    std::string comment = verify_minisign(bytes, signature, updater_key());
    if (!names_version(comment, version)) fail("Signature verification failed");
}

Json update_info(const Release& r) {
    // The address and the signature stay on this side; only what describes the release goes out.
    return Json{{"version", r.version}, {"notes", r.notes}, {"date", r.date}, {"manual", false}};
}

std::string download(App& app, const Release& rel) {
    // Without a usable key nothing could pass: say so before fetching the package.
    check_minisign_key(updater_key());
    net::HttpOptions o;
    o.user_agent = net::kUserAgent;
    o.connect_timeout_ms = 20000;
    o.read_timeout_s = 30;  // a stalled download ends after 30 s without a byte
    net::HttpClient client(std::move(o));
    // The callbacks below capture these locals by reference and fill them while send runs, so they
    // must be declared before it and outlive it.
    std::string bytes;
    Json total = nullptr;
    std::string refused;
    bool failed_status = false;
    net::HttpRequest req;
    req.url = rel.url;
    req.on_head = [&](const net::HttpResponse& head) {
        if (!head.ok()) {
            // The transfer goes on after a bad status, and the status is turned into an error only
            // after send. The reply's body lands in bytes too, but it is never verified or
            // returned.
            failed_status = true;  // judged once the reply is complete
            return true;
        }
        if (auto len = head.header("content-length")) {
            std::string l = trim(*len);
            // A length that is not purely digits is ignored: total stays null and the count in
            // on_data alone enforces the limit.
            if (!l.empty() && std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                // The digit count is tested first because std::stoull throws on values beyond 64
                // bits. Twelve digits always fit and are already far above the limit.
                if (l.size() > 12 || std::stoull(l) > kMaxDownload) {
                    refused = "The update is larger than 256 MiB";
                    return false;
                }
                total = std::stoull(l);
            }
        }
        return true;
    };
    req.on_data = [&](const char* p, std::size_t n) {
        // Counts what really arrives, since the length header may be absent or too small. The test
        // comes before the append, so bytes never grows past the limit.
        if (bytes.size() + n > kMaxDownload) {
            refused = "The update is larger than 256 MiB";
            return false;
        }
        bytes.append(p, n);
        if (!failed_status) {
            // Progress is a courtesy: an exception from emit is swallowed so that it cannot end
            // the download.
            try {
                app.emit("update-progress", Json{{"done", bytes.size()}, {"total", total}});
            } catch (...) {
            }
        }
        return true;
    };
    net::HttpResponse r;
    try {
        r = client.send(req);
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    // Looked at before the status, so an oversized package is reported as such.
    if (!refused.empty()) fail(refused);
    if (!r.ok()) fail("Download request failed with status: " + http_status_text(r.status));
    // Nothing unverified leaves this function, so update_download stores only releases that have
    // passed.
    verify_release(bytes, rel.signature, rel.version);
    return bytes;
}

// ---- install ----

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Write may take fewer bytes than asked, so the loop resumes at off, and a call interrupted by a
// signal is repeated. On failure the descriptor stays open for the caller to close.
void write_all_fd(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(os_error_text(errno));
        }
        off += static_cast<std::size_t>(n);
    }
}

// The ELF identity (class and machine) of a program's first bytes; none when it is no ELF.
std::optional<std::pair<unsigned char, std::uint16_t>> elf_identity(std::string_view head) {
    // Anything shorter than both header sizes, 64 bytes for the 64-bit form and 52 for the 32-bit
    // one, is refused. The class-specific size is tested again below: 52 bytes marked as 64-bit
    // give none.
    if (head.size() < sizeof(Elf64_Ehdr) && head.size() < sizeof(Elf32_Ehdr)) return std::nullopt;
    if (head.size() < EI_NIDENT || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
    // The class byte sits in the part common to both layouts, so it can be read before knowing
    // which header to use.
    unsigned char cls = static_cast<unsigned char>(head[EI_CLASS]);
    std::uint16_t machine = 0;
    if (cls == ELFCLASS64 && head.size() >= sizeof(Elf64_Ehdr))
        machine = reinterpret_cast<const Elf64_Ehdr*>(head.data())->e_machine;
    else if (cls == ELFCLASS32 && head.size() >= sizeof(Elf32_Ehdr))
        machine = reinterpret_cast<const Elf32_Ehdr*>(head.data())->e_machine;
    else
        return std::nullopt;
    return std::make_pair(cls, machine);
}

// Reads the header through /proc/self/exe, which opens the image this process was started from
// even when the file at its path has since been replaced.
std::optional<std::pair<unsigned char, std::uint16_t>> running_identity() {
    std::string head(sizeof(Elf64_Ehdr), '\0');
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ssize_t n = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (n <= 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(n));
    return elf_identity(head);
}

Json install(App& app) {
    // The launcher starts again: nothing may run that the restart would cut off, and nothing begins from
    // here on. A game that runs would go on unknown to the new program. A refused install keeps the update.
    WorkLedger::Ticket restarting = app.work().claim_all(WorkKind::restart);
    // Comes before the release is taken out of Pending, so this refusal leaves the download in
    // place for a later try.
    if (game::any_game_running(app)) fail("Спершу закрий гру");
    std::optional<Downloaded> taken;
    if (auto p = app.find<Pending>()) {
        // The lock covers only the hand-over; verifying, unpacking and writing run without it.
        std::lock_guard<std::mutex> g(p->mutex);
        taken = std::move(p->value);
        // Moving out of an optional leaves it engaged with an emptied value, so without the reset
        // a second install would find a hollow release instead of none.
        p->value.reset();
    }
    if (!taken) fail("Оновлення ще не завантажене");
    fs::path target;
    try {
        // From here on the release is used up: if a later step fails, Pending is already empty and
        // a new download is needed.
        verify_release(taken->bytes, taken->signature, taken->version);
        // The archive is fully unpacked and checked in memory first, so a bad one fails before
        // replace_program touches the disk.
        std::string program = unpack_release(taken->bytes);
        target = install_target();
        replace_program(target, program);
    } catch (const std::exception& e) {
        fail(std::string("Не вдалося встановити: ") + e.what());
    }
    try {
        // Must follow replace_program, because the path now leads to the new program; restarting
        // sooner would start the old one again.
        app.shell().restart_into(target);
    } catch (const std::exception& e) {
        fail(std::string("Не вдалося встановити: ") + e.what());
    }
    return nullptr;
}

}  // namespace

bool is_newer(const std::string& candidate, const std::string& running) {
    // Equal versions give 0 and are not newer, so the running version is never offered to itself.
    return compare(parse_semver(candidate), parse_semver(running)) > 0;
}

std::optional<std::string> format_pub_date(const std::string& s) {
    // YYYY-MM-DD[Tt ]hh:mm:ss[.fraction](Z|z|+hh:mm|-hh:mm), read field by field.
    if (s.size() > kMaxManifestText) return std::nullopt;
    // The shared read position. Both helpers move it only on success, and it never passes the end,
    // so s.size() - i cannot wrap below zero.
    std::size_t i = 0;
    auto digits = [&](std::size_t n) -> std::optional<std::string> {
        if (s.size() - i < n) return std::nullopt;
        std::string out = s.substr(i, n);
        if (!std::all_of(out.begin(), out.end(), is_digit)) return std::nullopt;
        i += n;
        return out;
    };
    // Serves for required separators and for optional parts alike: a false result leaves the
    // position alone, so the caller can try something else at the same place.
    auto sep = [&](std::string_view allowed) {
        if (i >= s.size() || allowed.find(s[i]) == std::string_view::npos) return false;
        ++i;
        return true;
    };
    auto year = digits(4);
    if (!year || !sep("-")) return std::nullopt;
    auto mon = digits(2);
    if (!mon || !sep("-")) return std::nullopt;
    auto dd = digits(2);
    if (!dd || !sep("Tt ")) return std::nullopt;
    auto hh = digits(2);
    if (!hh || !sep(":")) return std::nullopt;
    auto mm = digits(2);
    if (!mm || !sep(":")) return std::nullopt;
    auto ss = digits(2);
    if (!ss) return std::nullopt;
    std::string frac;
    if (sep(".")) {
        std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == start) return std::nullopt;
        // Keeps at most nine digits, cutting without rounding, while the position still moves past
        // all of them: ".1234567899" becomes "123456789".
        frac = s.substr(start, std::min<std::size_t>(i - start, 9));
    }
    // Stands for "Z" and for a zero offset of either sign, so "Z", "+00:00" and "-00:00" print
    // alike.
    std::string offset = "+00:00:00";
    if (!sep("Zz")) {
        if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
        char sign = s[i++];
        auto oh = digits(2);
        if (!oh || !sep(":")) return std::nullopt;
        auto om = digits(2);
        if (!om) return std::nullopt;
        if (std::stoi(*oh) > 23 || std::stoi(*om) > 59) return std::nullopt;
        // Seconds are appended because the output format has them: "-05:30" becomes "-05:30:00".
        if (*oh != "00" || *om != "00") offset = sign + *oh + ":" + *om + ":00";
    }
    // Anything left after the offset makes the whole text invalid, even a trailing space.
    if (i != s.size()) return std::nullopt;
    int month = std::stoi(*mon), day = std::stoi(*dd), hour = std::stoi(*hh), minute = std::stoi(*mm),
        second = std::stoi(*ss);
    // A second of 60 is let through because RFC 3339 allows leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    // Trailing zeros are gone by now, so ".250" gives "25", and ".000" or no fraction at all gives
    // "0".
    if (frac.empty()) frac = "0";
    // The hour goes through a number to lose its leading zero, "09" to "9"; the other fields keep
    // their digits as read.
    return *year + "-" + *mon + "-" + *dd + " " + std::to_string(hour) + ":" + *mm + ":" + *ss + "." + frac + " " + offset;
}

void set_updater_key(std::optional<std::string> key) {
    std::lock_guard<std::mutex> g(g_mutex);
    // Passing none brings the built-in key back. The key is not examined here; a bad one shows up
    // at the next check or download.
    g_key = std::move(key);
}

std::string updater_key() {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_key ? *g_key : std::string(DALVO_UPDATER_PUBKEY);
}

void set_install_target(std::optional<fs::path> path) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_target = std::move(path);
}

fs::path install_target() {
    {
        std::lock_guard<std::mutex> g(g_mutex);
        if (g_target) return *g_target;
    }
    std::error_code ec;
    // Runs only when no target is set, and outside the lock, as it needs no shared state.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) fail(os_error_text(ec));
    return p;
}

std::string unpack_release(const std::string& tarball) {
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a) fail("The update archive cannot be read");
    // Only gzip and tar support is switched on, so libarchive does not recognise archives of other
    // kinds.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), tarball.data(), tarball.size()) != ARCHIVE_OK)
        fail(std::string("The update archive cannot be read: ") + archive_error_string(a.get()));
    std::optional<std::string> program;
    archive_entry* e = nullptr;
    for (;;) {
        int rc = archive_read_next_header(a.get(), &e);
        if (rc == ARCHIVE_EOF) break;
        // Stricter than libarchive needs: even a mere warning on an entry refuses the archive. The
        // error text can be null, hence the fallback word.
        if (rc != ARCHIVE_OK) {
            const char* why = archive_error_string(a.get());
            fail(std::string("The update archive cannot be read: ") + (why ? why : "damaged"));
        }
        // Reached with program set only when a second entry follows, so any extra entry fails the
        // archive, whatever its name or type.
        if (program) fail("The update archive must hold only the program");
        const char* name = archive_entry_pathname(e);
        std::string n = name ? name : "";
        // Tar often writes "./dalvo-launcher" for the same file; "bin/dalvo-launcher" stays
        // refused. The name is only compared and never used as a path for writing.
        if (starts_with(n, "./")) n.erase(0, 2);
        if (n != kProgramName) fail("The update archive must hold one file \"dalvo-launcher\"");
        // A hard link can carry the regular-file type, so links are asked about separately.
        if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) || archive_entry_symlink(e))
            fail("The program in the update archive is not a regular file");
        // The declared size allows an early refusal but may be unset, so the loop below counts the
        // real bytes as well.
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > static_cast<la_int64_t>(kMaxDownload))
            fail("The program in the update archive is larger than 256 MiB");
        std::string data;
        char buf[65536];
        for (;;) {
            // Negative means an error and 0 the end of this entry; a single call may return less
            // than the buffer holds.
            la_ssize_t got = archive_read_data(a.get(), buf, sizeof buf);
            if (got < 0) {
                const char* why = archive_error_string(a.get());
                fail(std::string("The update archive cannot be read: ") + (why ? why : "damaged"));
            }
            if (got == 0) break;
            if (data.size() + static_cast<std::size_t>(got) > kMaxDownload)
                fail("The program in the update archive is larger than 256 MiB");
            data.append(buf, static_cast<std::size_t>(got));
        }
        program = std::move(data);
    }
    if (!program) fail("The update archive must hold one file \"dalvo-launcher\"");
    return std::move(*program);
}

void replace_program(const fs::path& target, const std::string& program) {
    // Both identities are settled before anything is created, so a program for another machine
    // leaves no trace in the folder.
    auto want = running_identity();
    auto got = elf_identity(std::string_view(program).substr(0, std::min<std::size_t>(program.size(), sizeof(Elf64_Ehdr))));
    if (!got) fail("The update is not a program for this system");
    // When the running program's own identity cannot be read there is nothing to compare with, and
    // the update is refused.
    if (!want || *got != *want) fail("The update is a program for another kind of system");

    // A bare file name has an empty parent, which could not be opened as a folder later on.
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // The temporary file must be in the target's own folder, because rename works only within one
    // file system. Mkstemp replaces the six X in place, so tmpl then holds the real name, for
    // example ".dalvo-launcher.update-a1B2c3".
    std::string tmpl = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) fail(os_error_text(errno));
    fs::path tmp = tmpl;
    try {
        write_all_fd(fd, program);
        // Mkstemp creates files readable by the owner only and not executable, so the mode is set
        // here. The fsync comes before the rename so that a crash cannot leave the target's name
        // on unfinished contents.
        if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) fail(os_error_text(errno));
        int rc = ::close(fd);
        // Cleared before the result is judged: Linux frees the descriptor even when close reports
        // an error, and the handler below must not close it twice.
        fd = -1;
        if (rc != 0) fail(os_error_text(errno));
        // The rename swaps the name in one step, and the running process keeps its old file.
        // Writing into the target directly would be refused while it is being executed.
        if (::rename(tmp.c_str(), target.c_str()) != 0) fail(os_error_text(errno));
    } catch (...) {
        // The rename is the last step that can fail in the block above, so on this path the target
        // is still the old file and only the temporary one has to go.
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    // Syncing the folder makes the new name itself survive a power loss. Errors are ignored
    // because the replacement has already happened.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void register_update_commands(CommandTable& t) {
    t.add({"update_check", Mode::Async, {}, [](Call&) -> Json {
               auto rel = check();
               if (!rel) return nullptr;
               return update_info(*rel);
           }});
    t.add({"update_download", Mode::Async, {}, [](Call& c) -> Json {
               // Reads the manifest afresh instead of relying on an earlier update_check, so the
               // version fetched may be newer than the one shown before.
               auto rel = check();
               if (!rel) fail("Оновлень немає");
               std::string bytes;
               try {
                   bytes = download(c.app, *rel);
               } catch (const std::exception& e) {
                   fail(std::string("Не вдалося завантажити оновлення: ") + e.what());
               }
               // The lock is taken only once the transfer is over. A repeated download replaces
               // the release stored before it.
               if (auto p = c.app.find<Pending>()) {
                   std::lock_guard<std::mutex> g(p->mutex);
                   p->value = Downloaded{rel->version, rel->signature, rel->raw, std::move(bytes)};
               }
               return rel->version;
           }});
    t.add({"update_install", Mode::Sync, {}, [](Call& c) { return install(c.app); }});
}

}  // namespace dalvo::update
