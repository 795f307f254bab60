// The self-update: the manifest rule, the minisign check, the bounded download into Pending, and the
// install that renames a checked program over a stand-in of the running one.
#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "../dalvo/maker_fakes.hpp"
#include "build_config.hpp"
#include "game/state.hpp"
#include "support/zip_build.hpp"
#include "support/crypto.hpp"
#include "support/text.hpp"
#include "support/harness.hpp"
#include "update/minisign.hpp"
#include "update/pending.hpp"
#include "update/update.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Runs the updater's three commands in a test app against a fake release site, and compares their
// replies, the events sent, the package held in memory and the program file on disk. An
// UpdateFixture redirects the updater's key and install target, publishes a manifest at kManifest
// and a package at kFile, and puts the settings back at its end. Data goes from manifest to
// update_check, from package to Pending through update_download, and from Pending over the target
// through update_install. Some install tests fill Pending directly, so that the install has to
// find the fault itself. The version and date rules are also tested without an app.
const std::string kManifest = "/downloads/dalvo-launcher/latest.json";
const std::string kFile = "/files/dalvo-launcher-2.0.27-linux-x86_64.tar.gz";

// The result is the raw status of std::system, not the command's exit code, so compare it with 0
// only.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Used for binary files as well as text: a std::string keeps zero bytes, so programs and archives
// can be compared whole.
std::string file_bytes(const fs::path& p) { return read_text(p); }

// A minisign key pair made by the minisign tool in a folder of its own.
struct KeyPair {
    // The constructor initialises both paths before its body runs the tool with them. They go into
    // shell commands inside single quotes, so the folder's path must not contain one.
    fs::path pub, sec;
    KeyPair(const fs::path& dir) : pub(dir / "minisign.pub"), sec(dir / "minisign.key") {
        fs::create_directories(dir);
        // -W makes a key without a password, so that neither this call nor a later signing waits
        // for input, and -f overwrites an existing pair. EXPECT is used because ASSERT returns
        // from its function, which a constructor does not allow.
        EXPECT_EQ(sh("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1"), 0);
    }
    // Encodes the whole .pub file, its comment line included. Decoding gives two lines, the second
    // of which is itself Base64; forge_key_id below relies on this double wrapping.
    std::string public_b64() const { return base64_encode(file_bytes(pub)); }
    // The Base64 of the ".minisig" file for `data`; the trusted comment names the release's version.
    std::string sign(const std::string& data, bool legacy = false,
                     const std::string& comment = "dalvo-launcher 2.0.27 linux-x86_64") const {
        // Each call reuses the same payload and signature paths beside the key, so calls on one
        // KeyPair must not overlap.
        fs::path f = sec.parent_path() / "payload";
        write_text(f, data);
        fs::path sig = sec.parent_path() / "payload.minisig";
        // With the old signature gone, a failed run of the tool cannot return the signature of an
        // earlier call as if it were new.
        fs::remove(sig);
        // -l asks for the legacy signature form, and -t sets the trusted comment, which minisign
        // signs too. The comment is put in single quotes for the shell and must not contain one.
        EXPECT_EQ(sh(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" + f.string() +
                     "' -x '" + sig.string() + "' -t '" + comment + "' >/dev/null 2>&1"),
                  0);
        return base64_encode(file_bytes(sig));
    }
};

// One archive member. The tests fill it by position, for example {"dalvo-launcher", "", AE_IFLNK,
// "/bin/true"}, so the order of the fields matters.
struct Entry {
    std::string path;
    std::string data;
    unsigned type = AE_IFREG;
    std::string link;  // symlink target
    // The size written in the header. A negative value means the length of data; zero or more is
    // used as given, so a header can announce a size that data does not have.
    la_int64_t declared = -1;
};

// A .tar.gz of the given entries, made with libarchive's writer.
std::string tarball(const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // The writer does not enlarge this buffer, so the compressed archive must fit in 64 MiB. The
    // number of bytes produced goes to used.
    std::vector<char> buf(64u << 20);
    size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.path.c_str());
        archive_entry_set_filetype(en, e.type);
        archive_entry_set_perm(en, 0755);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(en, e.link.c_str());
        // The oversize test declares 257 MiB here with no data, which puts a huge size in the
        // header without holding such a file in memory.
        archive_entry_set_size(en, e.declared >= 0 ? e.declared : static_cast<la_int64_t>(e.data.size()));
        archive_write_header(a, en);
        if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(en);
    }
    // Closing writes the end of the archive and flushes gzip, so used is final only after this
    // call and must not be read earlier.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

// A real executable of the machine that runs the tests, so it passes the install's checks for an
// ELF file and for the right kind of system.
std::string new_program() { return file_bytes("/bin/true"); }

// The order of the members matters: key and target build their paths from t.home(), so t has to
// come first. The updater's key and install target live outside this object, which is why the
// constructor sets them and the destructor clears them; otherwise a later test would use paths and
// keys of a finished one.
struct UpdateFixture {
    TestApp t;
    FakeOrigin site{"dalvo_site"};
    KeyPair key{t.home() / "keys"};
    fs::path target = t.home() / "opt" / "dalvo-launcher";
    std::string served;  // the tarball the site serves
    UpdateFixture() {
        update::set_updater_key(key.public_b64());
        // The folder holds the program and nothing else, so that folder() can show any file an
        // install leaves behind.
        fs::create_directories(target.parent_path());
        write_text(target, "the running program");
        fs::permissions(target, fs::perms(0755));
        update::set_install_target(target);
    }
    ~UpdateFixture() {
        // std::nullopt withdraws the override, so the next user of the updater starts without this
        // fixture's key.
        update::set_updater_key(std::nullopt);
        update::set_install_target(std::nullopt);
    }
    // Publishes `bytes` as version 2.0.27 with the given signature.
    void publish(const std::string& bytes, const std::string& signature, const std::string& version = "2.0.27") {
        // The handler below reads served at the time of the request, not when it is registered, so
        // a test can compare the downloaded bytes with this field.
        served = bytes;
        // The version goes only into the manifest; the file's address stays kFile whatever version
        // is announced. The Windows entry stands beside the Linux one to show that the updater
        // picks its own platform.
        site.reply(kManifest, {{"version", version},
                               {"notes", "Нове"},
                               {"pub_date", "2026-12-01T09:05:03.250+02:00"},
                               {"platforms",
                                {{"windows-x86_64", {{"url", "https://x.example/a.msi"}, {"signature", "x"}}},
                                 {"linux-x86_64", {{"url", site.server.url() + kFile}, {"signature", signature}}}}}});
        site.on(kFile, [this](const httplib::Request&) { return Answer{200, served, "application/gzip"}; });
    }
    // The defaults belong together: publish announces 2.0.27 and sign names 2.0.27 in the trusted
    // comment. Changing one without the other makes the download fail its signature check.
    void publish_good() {
        std::string tar = tarball({{"dalvo-launcher", new_program()}});
        publish(tar, key.sign(tar));
    }
    // Sorted because a directory iterator has no fixed order. Tests expect exactly one name, so a
    // temporary file left by an install makes them fail.
    std::vector<std::string> folder() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(target.parent_path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns a copy made under the lock, so the caller can look at it after the lock is gone. It
    // is empty when no package is held.
    std::optional<update::Downloaded> pending() {
        auto& p = t.app().get<update::Pending>();
        std::lock_guard<std::mutex> g(p.mutex);
        return p.value;
    }
    // Skips the download and its checks, so that update_install must refuse a bad package by
    // itself. The version is fixed at 2.0.27, and a signature meant to pass must name it in its
    // trusted comment.
    void set_pending(const std::string& bytes, const std::string& signature) {
        auto& p = t.app().get<update::Pending>();
        std::lock_guard<std::mutex> g(p.mutex);
        p.value = update::Downloaded{"2.0.27", signature, Json::object(), bytes};
    }
};

bool have_minisign() { return sh("command -v minisign >/dev/null 2>&1") == 0; }

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. It must come before the UpdateFixture, whose construction already runs minisign.
#define NEED_MINISIGN() \
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed"

}  // namespace

TEST(UpdateRule, SemanticVersions) {
    struct Row {
        std::string candidate, running;
        bool newer;
    };
    // Numeric parts of a pre-release compare as numbers (rc.2 is below rc.10), a number is below a
    // word (rc.9 below rc.a), and a longer list beats its own prefix (rc.1 above rc). Build
    // suffixes count too, though SemVer precedence ignores them: 2.0.26+build.2 is newer than
    // 2.0.26. The main numbers go up to 18446744073709551615, the largest 64-bit value, while the
    // pre-release numbers of 199 and 200 digits show that those may not be squeezed into a
    // fixed-size integer.
    std::vector<Row> rows = {
        {"2.0.27", "2.0.26", true},         {"2.0.26", "2.0.26", false},       {"2.0.25", "2.0.26", false},
        {"2.0.27-beta.1", "2.0.26", true},  {"2.0.26-rc.1", "2.0.26", false},  {"2.0.26", "2.0.26-rc.1", true},
        {"2.0.26-rc.2", "2.0.26-rc.10", false}, {"2.0.26-rc.a", "2.0.26-rc.9", true}, {"2.0.26-rc", "2.0.26-rc.1", false},
        {"10.0.0", "9.99.99", true},        {"2.0.26+build.2", "2.0.26", true}, {"2.0.26", "2.0.26+b", false},
        {"2.1.0", "2.0.99", true},
        {"2.0.26-alpha-1.x-y", "2.0.26-alpha-1.x", true}, {"2.0.26-0", "2.0.26--", false},
        {"2.0.26+b.10", "2.0.26+b.9", true}, {"2.0.26+--.a", "2.0.26+-", true},
        {"18446744073709551615.0.0", "18446744073709551614.9.9", true},
        {"2.0.26-rc." + std::string(200, '9'), "2.0.26-rc." + std::string(199, '9'), true},
    };
    for (auto& r : rows) EXPECT_EQ(update::is_newer(r.candidate, r.running), r.newer) << r.candidate << " vs " << r.running;
    // A malformed version must throw rather than count as not newer. The rows cover missing and
    // extra parts, leading zeros, empty identifiers, stray characters or spaces, and
    // 18446744073709551616, one more than 64 bits hold.
    for (std::string bad : {"2.0", "2.0.026", "v2.0.27", "2.0.27-", "2.0.27-01", "02.0.27", "2.00.27", "2.0.27+",
                            "2.0.27-a..b", "2.0.27-a.", "2.0.27+a.", "2.0.27-é", "2.0.27 ", " 2.0.27", "2.0.27.1",
                            "2.0.-27", "2.0.27-rc+b+c", "2..27", "", "18446744073709551616.0.0", "2.0.27\n"})
        EXPECT_THROW(update::is_newer(bad, "2.0.26"), Error) << bad;
}

TEST(UpdateRule, PublicationDates) {
    // The output drops the hour's leading zero, trims trailing zeros of the fraction but keeps one
    // digit, and adds seconds to the offset: 09:05:03.250+02:00 becomes 9:05:03.25 +02:00:00.
    // Digits after the ninth are cut. A "T", "t" or space may separate date and time, and second
    // 60 is accepted; a missing offset, an offset without a colon or any text left over gives no
    // date.
    std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"2026-12-01T09:05:03.250+02:00", "2026-12-01 9:05:03.25 +02:00:00"},
        {"2026-12-01T19:05:03Z", "2026-12-01 19:05:03.0 +00:00:00"},
        {"2026-01-02T00:00:00.000000001-05:30", "2026-01-02 0:00:00.000000001 -05:30:00"},
        {"2026-01-02t10:00:00-00:00", "2026-01-02 10:00:00.0 +00:00:00"},
        {"2026-13-02T10:00:00Z", std::nullopt},
        {"2026-01-02 10:00", std::nullopt},
        {"yesterday", std::nullopt},
        {"2026-12-01T09:05:03.1234567891234+02:00", "2026-12-01 9:05:03.123456789 +02:00:00"},
        {"2026-12-01 09:05:03.500Z", "2026-12-01 9:05:03.5 +00:00:00"},
        {"2026-12-31T23:59:60z", "2026-12-31 23:59:60.0 +00:00:00"},
        {"2026-12-01T09:05:03+00:30", "2026-12-01 9:05:03.0 +00:30:00"},
        {"2026-12-01T09:05:03.Z", std::nullopt},
        {"2026-12-01T09:05:03", std::nullopt},
        {"2026-12-01T09:05:03+0200", std::nullopt},
        {"2026-12-01T09:05:03+24:00", std::nullopt},
        {"2026-12-01T24:05:03Z", std::nullopt},
        {"2026-00-01T09:05:03Z", std::nullopt},
        {"2026-12-32T09:05:03Z", std::nullopt},
        {"2026-12-1T09:05:03Z", std::nullopt},
        {"02026-12-01T09:05:03Z", std::nullopt},
        {"2026-12-01T09:05:03Z ", std::nullopt},
        {"2026-12-01T09:05:03ZZ", std::nullopt},
        {"2026-12-01X09:05:03Z", std::nullopt},
    };
    for (auto& [in, out] : rows) EXPECT_EQ(update::format_pub_date(in), out) << in;
}

TEST(UpdateCheck, ManifestTable) {
    UpdateFixture f;
    // Neither the package nor the signature is genuine, yet the check below succeeds: update_check
    // reports what the manifest says and leaves the verification to update_download.
    f.publish("x", "sig");
    EXPECT_EQ(f.t.ok("update_check"), Json::parse(R"({"version":"2.0.27","notes":"Нове","date":"2026-12-01 9:05:03.25 +02:00:00","manual":false})"));
    EXPECT_EQ(f.site.seen(kManifest).at(0).header("User-Agent"), "DalvoLauncher/2.0");

    struct Row {
        Json manifest;
        bool update;
    };
    Json linux_entry = {{"linux-x86_64", {{"url", "https://127.0.0.1/x"}, {"signature", "s"}}}};
    // The expected results depend on the built version: they hold while DALVO_VERSION lies from
    // 2.0.26-rc.1 up to, but not including, 2.0.27-beta.1, so raising the version means moving
    // these rows. The last row is newer but has no Linux entry, which counts as no update and not
    // as an error.
    std::vector<Row> rows = {
        {{{"version", DALVO_VERSION}, {"platforms", linux_entry}}, false},
        {{{"version", "2.0.25"}, {"platforms", linux_entry}}, false},
        {{{"version", "2.0.26-rc.1"}, {"platforms", linux_entry}}, false},
        {{{"version", "2.0.27-beta.1"}, {"platforms", linux_entry}}, true},
        {{{"version", "3.0.0"}, {"platforms", {{"windows-x86_64", {{"url", "https://a/b"}, {"signature", "s"}}}}}}, false},
    };
    for (auto& row : rows) {
        f.site.reply(kManifest, row.manifest);
        Json r = f.t.ok("update_check");
        // A null reply means there is no update; fields absent from the manifest come back as null
        // inside a reply.
        EXPECT_EQ(!r.is_null(), row.update) << row.manifest.dump();
        if (row.update) EXPECT_EQ(r, Json::parse(R"({"version":"2.0.27-beta.1","notes":null,"date":null,"manual":false})"));
    }
    // update_download reads the manifest again and judges it itself, so it needs no update_check
    // before it and gives an error where the check answers null.
    f.site.reply(kManifest, {{"version", DALVO_VERSION}, {"platforms", linux_entry}});
    EXPECT_EQ(f.t.err("update_download"), "Оновлень немає");

    // In order: an http address where https is required, a missing signature, an unreadable date,
    // an unreadable version and no version at all. Each is an error, not a quiet "no update".
    std::vector<Json> broken = {
        {{"version", "2.0.27"}, {"platforms", {{"linux-x86_64", {{"url", "http://127.0.0.1/x"}, {"signature", "s"}}}}}},
        {{"version", "2.0.27"}, {"platforms", {{"linux-x86_64", {{"url", "https://127.0.0.1/x"}}}}}},
        {{"version", "2.0.27"}, {"pub_date", "soon"}, {"platforms", linux_entry}},
        {{"version", "latest"}, {"platforms", linux_entry}},
        {{"platforms", linux_entry}},
    };
    for (auto& m : broken) {
        f.site.reply(kManifest, m);
        EXPECT_FALSE(f.t.err("update_check").empty()) << m.dump();
    }
    f.site.reply_text(kManifest, "gone", 404);
    EXPECT_EQ(f.t.err("update_check"), "Could not fetch a valid release JSON from the remote");
}

// A manifest with an endless version or date is a bad manifest, not a crash of the launcher.
TEST(UpdateCheck, HugeVersionsAndDatesAreBadManifests) {
    UpdateFixture f;
    Json linux_entry = {{"linux-x86_64", {{"url", "https://127.0.0.1/x"}, {"signature", "s"}}}};
    const std::string letters(100000, 'a'), digits(100000, '7');
    // The third row is older than the running version and still fails, so a bad version is refused
    // before it is compared. The fourth splits 100000 characters into two identifiers, so that a
    // limit on single identifiers would not be enough. The digits row fails although
    // format_pub_date cuts a fraction of 13 digits without complaint.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"9.9.9-" + letters, "2026-12-01T09:05:03Z"},
        {"9.9.9+" + letters, "2026-12-01T09:05:03Z"},
        {"0.0.1-" + letters, "2026-12-01T09:05:03Z"},
        {"9.9.9-" + letters.substr(0, 50000) + "." + letters.substr(0, 49999), "2026-12-01T09:05:03Z"},
        {"1" + digits + ".0.0", "2026-12-01T09:05:03Z"},
        {"v9.9.9-" + std::string(400, 'x'), "2026-12-01T09:05:03Z"},
        {"9.9.9", "2026-12-01T09:05:03." + digits + "Z"},
        {"9.9.9", "2026-12-01T09:05:03Z" + letters},
    };
    for (auto& [version, date] : rows) {
        f.site.reply(kManifest, {{"version", version}, {"pub_date", date}, {"platforms", linux_entry}});
        EXPECT_EQ(f.t.err("update_check"), "Could not fetch a valid release JSON from the remote")
            << version.substr(0, 20) << " / " << date.substr(0, 30);
    }
    // The same manifest with sensible texts is an update.
    f.site.reply(kManifest, {{"version", "9.9.9-beta.2+b7"}, {"pub_date", "2026-12-01T09:05:03.5Z"}, {"platforms", linux_entry}});
    EXPECT_EQ(f.t.ok("update_check"),
              Json::parse(R"({"version":"9.9.9-beta.2+b7","notes":null,"date":"2026-12-01 9:05:03.5 +00:00:00","manual":false})"));
}

// Notes reach the update dialog cut to what it shows, on a character boundary and marked with "…".
TEST(UpdateCheck, LongNotesAreCut) {
    UpdateFixture f;
    Json linux_entry = {{"linux-x86_64", {{"url", "https://127.0.0.1/x"}, {"signature", "s"}}}};
    auto repeat = [](const std::string& piece, std::size_t n) {
        std::string out;
        out.reserve(piece.size() * n);
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    // The bound is 20000 characters, counted as code points and with the "…" included: "x", 19998
    // letters and the mark make 20000. In bytes the limits differ, 40000 for that row and 80000
    // for the last, which is exactly at the bound and stays uncut.
    struct Row {
        const char* what;
        std::string notes, want;
    } rows[] = {
        {"10 MB of two-byte letters", "x" + repeat("є", 5000000), "x" + repeat("є", 19998) + "…"},
        {"four-byte characters one past the bound", repeat("😀", 20001), repeat("😀", 19999) + "…"},
        {"four-byte characters up to the bound", repeat("😀", 20000), repeat("😀", 20000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        f.site.reply(kManifest, {{"version", "2.0.27"}, {"notes", row.notes}, {"platforms", linux_entry}});
        Json got = f.t.ok("update_check");
        ASSERT_TRUE(got["notes"].is_string());
        const std::string& notes = got["notes"].get_ref<const std::string&>();
        EXPECT_TRUE(is_valid_utf8(notes));
        // Compared first because a wrong size prints two numbers, while the comparison of the
        // texts below tells only that they differ.
        EXPECT_EQ(notes.size(), row.want.size());
        EXPECT_TRUE(notes == row.want);  // not printed: megabytes
    }
}

TEST(UpdateDownload, ProgressAndPending) {
    NEED_MINISIGN();
    UpdateFixture f;
    f.publish_good();
    // An earlier update stays downloaded while the page checks again.
    EXPECT_EQ(f.t.ok("update_download"), "2.0.27");
    EXPECT_FALSE(f.t.ok("update_check").is_null());
    auto p = f.pending();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bytes, f.served);
    EXPECT_EQ(p->version, "2.0.27");
    auto progress = f.t.events().named("update-progress");
    ASSERT_FALSE(progress.empty());
    // Starting at 0 with a strict comparison means that the first event must already report some
    // bytes and that no event may repeat a count.
    std::uint64_t last = 0;
    for (auto& e : progress) {
        EXPECT_EQ(e["total"], f.served.size());
        EXPECT_GT(e["done"].get<std::uint64_t>(), last);
        last = e["done"];
    }
    EXPECT_EQ(last, f.served.size());

    // Without Content-Length the total is null throughout.
    f.t.events().clear();
    // Sends the same package in two chunks without a declared length. The second write takes
    // everything after the first half, so an odd size loses nothing: 7 bytes go as 3 and 4.
    f.site.on_raw("/chunked.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/gzip", [&](size_t, httplib::DataSink& sink) {
            sink.write(f.served.data(), f.served.size() / 2);
            sink.write(f.served.data() + f.served.size() / 2, f.served.size() - f.served.size() / 2);
            sink.done();
            return true;
        });
    });
    // The bytes are unchanged, but they need a new signature, because the trusted comment has to
    // name the version announced here.
    f.site.reply(kManifest, {{"version", "2.0.28"},
                             {"platforms", {{"linux-x86_64", {{"url", f.site.server.url() + "/chunked.tar.gz"},
                                                              {"signature", f.key.sign(f.served, false, "dalvo-launcher 2.0.28")}}}}}});
    EXPECT_EQ(f.t.ok("update_download"), "2.0.28");
    progress = f.t.events().named("update-progress");
    ASSERT_FALSE(progress.empty());
    for (auto& e : progress) EXPECT_TRUE(e["total"].is_null());
    EXPECT_EQ(progress.back()["done"], f.served.size());
    EXPECT_EQ(f.pending()->version, "2.0.28");
}

TEST(UpdateDownload, Signatures) {
    NEED_MINISIGN();
    UpdateFixture f;
    KeyPair other(f.t.home() / "other-keys");
    std::string tar = tarball({{"dalvo-launcher", new_program()}});
    std::string good = f.key.sign(tar);

    auto decoded = [](const std::string& b64) { return *base64_decode(b64); };
    // The signature line of a .minisig with its key id replaced by ours.
    auto forge_key_id = [&](const std::string& sig_b64) {
        std::string ours = *base64_decode(split(decoded(f.key.public_b64()), '\n')[1]);
        auto lines = split(decoded(sig_b64), '\n');
        std::string raw = *base64_decode(lines[1]);
        // In minisign's format, both the decoded key and the decoded signature begin with two
        // bytes for the algorithm, followed by eight for the key id. Copying only those eight gets
        // past the key id comparison and leaves the refusal to the signature itself.
        raw.replace(2, 8, ours.substr(2, 8));
        lines[1] = base64_encode(raw);
        std::string out;
        for (auto& l : lines) out += l + "\n";
        // The loop also puts a newline after the last line; dropping it leaves the lines joined by
        // newlines only.
        out.pop_back();
        return base64_encode(out);
    };
    // Searching with "dalvo" at the end avoids the "untrusted comment" line, which contains the
    // same words. The 18 characters replaced differ only in the last, "d" to "D", so the version
    // stays readable and only the signature over the comment is broken.
    auto edit_comment = [&](const std::string& sig_b64) {
        std::string text = decoded(sig_b64);
        auto pos = text.find("trusted comment: dalvo");
        text.replace(pos, 18, "trusted comment: D");
        return base64_encode(text);
    };
    std::string flipped = tar;
    flipped[flipped.size() / 2] ^= 0x01;

    struct Row {
        std::string name;
        std::string bytes, signature;
        std::string error;  // empty: accepted
    };
    // An accepted row has to come first, since each refused row checks that the package accepted
    // before it is still held. A wrong key id has its own message, while a forged id fails as a
    // bad signature. The version must stand as a whole word, with or without a "v": neither
    // 2.0.270 nor x2.0.27 counts as 2.0.27.
    std::vector<Row> rows = {
        {"good", tar, good, ""},
        {"legacy form", tar, f.key.sign(tar, true), ""},
        {"flipped byte", flipped, good, "Signature verification failed"},
        {"other key", tar, other.sign(tar), "The signature was made with another key"},
        {"forged key id", tar, forge_key_id(other.sign(tar)), "Signature verification failed"},
        {"edited trusted comment", tar, edit_comment(good), "The trusted comment's signature does not match"},
        {"not a signature", tar, base64_encode("hello"), "Invalid signature"},
        // The trusted comment binds the version: the manifest's own version is not signed.
        {"version with a v", tar, f.key.sign(tar, false, "dalvo-launcher v2.0.27"), ""},
        {"signed for an older version", tar, f.key.sign(tar, false, "dalvo-launcher 2.0.26 linux-x86_64"),
         "Signature verification failed"},
        {"version inside a longer word", tar, f.key.sign(tar, false, "dalvo-launcher 2.0.270 x2.0.27"),
         "Signature verification failed"},
        {"no version in the comment", tar, f.key.sign(tar, false, "release"), "Signature verification failed"},
    };
    std::string kept;
    for (auto& row : rows) {
        f.publish(row.bytes, row.signature);
        if (row.error.empty()) {
            EXPECT_EQ(f.t.ok("update_download"), "2.0.27") << row.name;
            kept = row.bytes;
        } else {
            EXPECT_EQ(f.t.err("update_download"), "Не вдалося завантажити оновлення: " + row.error) << row.name;
            ASSERT_TRUE(f.pending()) << row.name;
            EXPECT_EQ(f.pending()->bytes, kept) << row.name;  // a refused download keeps the earlier one
        }
    }
    // The minisign tool agrees with the good one.
    write_text(f.t.home() / "rel.tar.gz", tar);
    // The tool looks for the signature at the file's name plus ".minisig", so this name must
    // follow the one above.
    write_text(f.t.home() / "rel.tar.gz.minisig", decoded(good));
    EXPECT_EQ(sh("minisign -V -q -p '" + f.key.pub.string() + "' -m '" + (f.t.home() / "rel.tar.gz").string() + "'"), 0);

    // An older release signed with the right key and announced as a far newer one is refused.
    std::string old_tar = tarball({{"dalvo-launcher", new_program() + std::string(16, '\0')}});
    // The 16 zero bytes added to the program make this archive differ from the kept one, so the
    // last comparison would notice if it had been stored.
    f.publish(old_tar, f.key.sign(old_tar, false, "dalvo-launcher 2.0.1 linux-x86_64"), "99.0.0");
    // The check still offers 99.0.0, as it does not look at signatures; the refusal comes only
    // with the download.
    EXPECT_EQ(f.t.ok("update_check")["version"], "99.0.0");
    EXPECT_EQ(f.t.err("update_download"), "Не вдалося завантажити оновлення: Signature verification failed");
    EXPECT_EQ(f.pending()->bytes, kept);

    // Without a configured key, or with a broken one, nothing passes, and the package is not fetched.
    for (std::string key : std::vector<std::string>{"", "  \n", base64_encode("untrusted comment: x\nnot a key\n")}) {
        update::set_updater_key(key);
        f.publish(tar, good);
        // The rows above have already fetched this file, so the count is compared before and after
        // instead of with zero.
        std::size_t fetched = f.site.seen(kFile).size();
        EXPECT_EQ(f.t.err("update_download"),
                  std::string("Не вдалося завантажити оновлення: ") +
                      (trim(key).empty() ? "No public key is configured for updates" : "Invalid public key"));
        EXPECT_EQ(f.site.seen(kFile).size(), fetched);
    }
}

TEST(UpdateDownload, Failures) {
    UpdateFixture f;
    f.publish("x", "s");
    // Must follow publish, which registers its own handler for the same path.
    f.site.reply_text(kFile, "missing", 404);
    EXPECT_EQ(f.t.err("update_download"), "Не вдалося завантажити оновлення: Download request failed with status: 404 Not Found");
    // A declared length above 256 MiB is refused before the body is read.
    f.site.on_raw("/huge.tar.gz", [](const httplib::Request&, httplib::Response& res) {
        // Declares 300 MiB but stops after 1 MiB, that is 16 blocks of 65536 bytes. A launcher
        // that read the body first would meet a broken transfer and report some other error than
        // the one about size.
        res.set_content_provider(300u << 20, "application/gzip", [](size_t off, size_t, httplib::DataSink& sink) {
            static const std::string block(65536, 'x');
            return off < (1u << 20) && sink.write(block.data(), block.size());
        });
    });
    f.site.reply(kManifest, {{"version", "2.0.27"},
                             {"platforms", {{"linux-x86_64", {{"url", f.site.server.url() + "/huge.tar.gz"}, {"signature", "s"}}}}}});
    EXPECT_EQ(f.t.err("update_download"), "Не вдалося завантажити оновлення: The update is larger than 256 MiB");
    EXPECT_FALSE(f.pending());
    EXPECT_EQ(f.t.err("update_install"), "Оновлення ще не завантажене");
}

TEST(UpdateInstall, ReplacesTheProgramAndRestarts) {
    NEED_MINISIGN();
    UpdateFixture f;
    f.publish_good();
    f.t.ok("update_download");
    EXPECT_EQ(f.t.ok("update_install"), Json(nullptr));
    EXPECT_EQ(file_bytes(f.target), new_program());
    EXPECT_EQ(fs::status(f.target).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(f.folder(), std::vector<std::string>{"dalvo-launcher"});
    // The fake shell only notes which program it was asked to restart into, so the test can go on
    // after the install.
    EXPECT_EQ(f.t.shell().restarted_into, f.target);
    EXPECT_FALSE(f.pending());
    // A successful install uses up the pending package, so a second one has nothing to install.
    EXPECT_EQ(f.t.err("update_install"), "Оновлення ще не завантажене");
}

// The restart would cut off what runs: an install asked while a pack install downloads, or while a game
// runs, is refused with what to wait for, replaces nothing and keeps the update; once all has ended it
// installs.
TEST(UpdateInstall, WaitsUntilNothingRuns) {
    NEED_MINISIGN();
    UpdateFixture f;
    f.publish_good();
    f.t.ok("update_download");
    net::set_endpoint("modrinth_api", "http://127.0.0.1:1/v2");  // no picture is looked up
    const std::string jar(128 * 1024, 'j');
    FakeServer host(true);
    // Holds back the reply for the jar until release(), which keeps the pack install running for
    // as long as the test needs. It is set up before the server starts.
    HeldBody held(host.server(), "/j.jar", jar);
    host.start();
    // The hash and size have to match the served jar, because the pack install is expected to
    // succeed once the reply is released.
    Json file = {{"path", "mods/j.jar"},
                 {"downloads", Json::array({host.url() + "/j.jar"})},
                 {"hashes", {{"sha1", sha1_hex(jar)}}},
                 {"fileSize", jar.size()},
                 {"env", {{"client", "required"}, {"server", "required"}}}};
    const fs::path pack = f.t.home() / "p.mrpack";
    write_zip(pack, {{"modrinth.index.json", Json({{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "Pack"},
                                                    {"dependencies", {{"minecraft", "1.20.1"}}}, {"files", {file}}}).dump()}});
    Outcome installed;
    // The thread writes installed, so the test may read it only after join().
    std::thread install([&] { installed = f.t.call("modpack_install", {{"path", pack.string()}}); });
    // If the jar is not requested, the text in brackets takes the place of the reply and the
    // comparison below fails with a clear message.
    std::string refused = held.wait_held() ? f.t.err("update_install") : "(the pack's download never came)";
    // Release must come before join, or the install would wait for the jar and the test for the
    // install. The assertions come after the join because destroying a thread that is not joined
    // ends the process.
    held.release();
    install.join();
    EXPECT_EQ(refused, "Зараз встановлюється модпак — встанови оновлення, коли встановлення завершиться");
    ASSERT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(read_text(f.t.data_dir() / "game" / "instances" / installed.value["id"].get<std::string>() / "mods" / "j.jar"), jar);

    // A game that runs would go on unknown to the restarted launcher.
    auto& running = f.t.app().get<game::Running>();
    {
        std::lock_guard<std::mutex> g(running.mutex);
        // The test's own process id belongs to a process that is certainly alive, so the entry
        // would also pass a check that the game still exists. The lock ends with the block, so
        // that update_install is free to take the same mutex.
        running.games["played"] = static_cast<int>(::getpid());
    }
    EXPECT_EQ(f.t.err("update_install"), "Спершу закрий гру");
    {
        std::lock_guard<std::mutex> g(running.mutex);
        running.games.clear();
    }
    // Checked after both refusals: the program is untouched, no restart was asked for, and the
    // package is still there for the install below.
    EXPECT_EQ(file_bytes(f.target), "the running program");
    EXPECT_FALSE(f.t.shell().restarted_into);
    EXPECT_TRUE(f.pending());

    EXPECT_EQ(f.t.ok("update_install"), Json(nullptr));
    EXPECT_EQ(file_bytes(f.target), new_program());
    EXPECT_EQ(f.t.shell().restarted_into, f.target);
}

TEST(UpdateInstall, BadReleasesLeaveTheProgramAlone) {
    NEED_MINISIGN();
    UpdateFixture f;
    std::string elf = new_program();
    std::string other_machine = elf;
    // Only the machine field changes, so the file is still valid ELF and is refused for its kind
    // of system, not as something that is no program.
    reinterpret_cast<Elf64_Ehdr*>(other_machine.data())->e_machine = EM_AARCH64;
    std::string good = tarball({{"dalvo-launcher", elf}});
    std::string tampered = good;
    tampered[tampered.size() / 2] ^= 0x40;

    struct Row {
        std::string name;
        std::string bytes;
        std::string signature;  // empty: signed correctly
        std::string error;
    };
    // Rows without a signature get a correct one for their bytes, so their error must come from
    // the archive or the program in it. The last two show that the install verifies the signature
    // again and does not rely on the download. The oversize row declares 257 MiB, just above the
    // limit of 256.
    std::vector<Row> rows = {
        {"parent path", tarball({{"../dalvo-launcher", elf}}), "", "The update archive must hold one file \"dalvo-launcher\""},
        {"link", tarball({{"dalvo-launcher", "", AE_IFLNK, "/bin/true"}}), "", "The program in the update archive is not a regular file"},
        {"two entries", tarball({{"dalvo-launcher", elf}, {"README", "hi"}}), "", "The update archive must hold only the program"},
        {"folder", tarball({{"dalvo-launcher", "", AE_IFDIR}}), "", "The update archive must hold one file \"dalvo-launcher\""},
        {"empty archive", tarball({}), "", "The update archive must hold one file \"dalvo-launcher\""},
        {"not ELF", tarball({{"dalvo-launcher", "#!/bin/sh\necho hi\n"}}), "", "The update is not a program for this system"},
        {"other machine", tarball({{"dalvo-launcher", other_machine}}), "", "The update is a program for another kind of system"},
        {"oversize", tarball({{"dalvo-launcher", "", AE_IFREG, "", (257ll << 20)}}), "",
         "The program in the update archive is larger than 256 MiB"},
        {"tampered after download", tampered, f.key.sign(good), "Signature verification failed"},
        {"signed for another version", good, f.key.sign(good, false, "dalvo-launcher 2.0.1 linux-x86_64"),
         "Signature verification failed"},
    };
    for (auto& row : rows) {
        // Set anew for each row because a failed install also drops the package, as the last check
        // in the loop confirms. A refusal because something is running keeps it.
        f.set_pending(row.bytes, row.signature.empty() ? f.key.sign(row.bytes) : row.signature);
        EXPECT_EQ(f.t.err("update_install"), "Не вдалося встановити: " + row.error) << row.name;
        EXPECT_EQ(file_bytes(f.target), "the running program") << row.name;
        EXPECT_EQ(f.folder(), std::vector<std::string>{"dalvo-launcher"}) << row.name;
        EXPECT_FALSE(f.pending()) << row.name;
    }
    std::string junk = "not a tarball at all";
    f.set_pending(junk, f.key.sign(junk));
    // Only the beginning of the message is compared; what follows it is left open.
    EXPECT_EQ(f.t.err("update_install").rfind("Не вдалося встановити: The update archive cannot be read", 0), 0u);

    // A folder the program cannot write to (the permission bits do not bind the superuser).
    if (geteuid() != 0) {
        // Without write permission on the folder no file can be created or renamed in it, whatever
        // the program's own permissions are.
        fs::permissions(f.target.parent_path(), fs::perms(0555));
        f.set_pending(good, f.key.sign(good));
        EXPECT_EQ(f.t.err("update_install"), "Не вдалося встановити: Permission denied (os error 13)");
        // Restored at once, since files in the folder could not be deleted without it.
        fs::permissions(f.target.parent_path(), fs::perms(0755));
        EXPECT_EQ(file_bytes(f.target), "the running program");
        EXPECT_EQ(f.folder(), std::vector<std::string>{"dalvo-launcher"});
    }
    EXPECT_FALSE(f.t.shell().restarted_into);
}

TEST(UpdateInstall, APackagedReleaseInstalls) {
    NEED_MINISIGN();
    UpdateFixture f;
    fs::path out = f.t.home() / "dist";
    // The arguments are the version, the secret key, the program, the output folder, the base
    // address for downloads and the notes. The script's output then goes through the real
    // commands, so its manifest, archive and signature must all suit the updater.
    std::string cmd = "bash '" DALVO_SOURCE_DIR "/scripts/package-update' 2.0.30 '" + f.key.sec.string() + "' /bin/true '" +
                      out.string() + "' '" + f.site.server.url() + "/files' 'Швидше' >/dev/null";
    // ASSERT, because everything below reads the files the script writes.
    ASSERT_EQ(sh(cmd), 0);
    std::string name = "dalvo-launcher-2.0.30-linux-x86_64.tar.gz";
    std::string bytes = file_bytes(out / name);
    // The path joins the base address given to the script with the archive's name, so both must
    // stay in step with the address in latest.json.
    f.site.on("/files/" + name, [bytes](const httplib::Request&) { return Answer{200, bytes, "application/gzip"}; });
    f.site.on(kManifest, [&](const httplib::Request&) { return Answer{200, file_bytes(out / "latest.json")}; });
    Json info = f.t.ok("update_check");
    EXPECT_EQ(info["version"], "2.0.30");
    EXPECT_EQ(info["notes"], "Швидше");
    EXPECT_TRUE(info["date"].is_string());
    // Passing here also shows that the script names 2.0.30 in the trusted comment, as the download
    // refuses a signature made for another version.
    EXPECT_EQ(f.t.ok("update_download"), "2.0.30");
    EXPECT_EQ(f.t.ok("update_install"), Json(nullptr));
    EXPECT_EQ(file_bytes(f.target), new_program());
    EXPECT_EQ(f.t.shell().restarted_into, f.target);
}
