// The embedded interface set: packing (brotli, script hashes), the request serving rules and the
// local-picture guard.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "app_config.hpp"
#include "assets/assets.hpp"
#include "lib/app.hpp"
#include "support/harness.hpp"

namespace dalvo::testassets {
// The tests treat this set as the packed form of the files under DALVO_ASSET_DATA: what it unpacks
// is compared with those files byte for byte.
const assets::AssetSet& sample();
}

namespace {

using namespace dalvo;
namespace fs = std::filesystem;

// rel must not begin with "/": joining a path with an absolute one drops the left side, so
// "/app.js" would be read from the root of the file system.
std::string data_file(const std::string& rel) {
    return test::read_text(fs::path(DALVO_ASSET_DATA) / rel);
}

const std::string kPolicy = config::base_policy();

struct ServeCase {
    const char* request;
    const char* key;  // "" when the request fails
    const char* type;
};

TEST(AssetServing, PathsFallbacksAndContentTypes) {
    const ServeCase cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/app.js", "/app.js", "text/javascript"},
        {"/styles.css", "/styles.css", "text/css"},
        {"/pic.png", "/pic.png", "image/png"},
        {"/logo.webp", "/logo.webp", "image/webp"},
        {"/fonts/a.woff2", "/fonts/a.woff2", "font/woff2"},
        {"/fonts/a.ttf", "/fonts/a.ttf", "font/ttf"},
        {"/notes.txt", "/notes.txt", "text/plain"},
        {"/picture", "/picture", "image/png"},          // no extension: told by its first bytes
        {"/about", "/about.html", "text/html"},         // path + ".html"
        {"/sub", "/sub/index.html", "text/html"},       // path + "/index.html"
        {"/sub/", "/sub/index.html", "text/html"},      // trailing "/" dropped first
        {"/settings", "/index.html", "text/html"},      // a page address without a file
        {"/missing.js", "/index.html", "text/html"},
        {"/%61pp.js", "/app.js", "text/javascript"},    // percent-decoded
        {"app.js", "/app.js", "text/javascript"},       // key form gets its leading "/"
        {"/../app.js", "/index.html", "text/html"},     // exact keys only: no way out of the set
    };
    const auto& set = testassets::sample();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // serve reports the key it settled on, so a fallback can be told from a direct hit
        // although both are ok. "/missing.js" comes back with key "/index.html" and that page's
        // body.
        auto r = assets::serve(set, c.request, kPolicy);
        // On failure the body holds the error text, which is why it is printed here.
        ASSERT_TRUE(r.ok) << r.body;
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.content_type, c.type);
        // The policy goes with pages only. The key that was found decides this, not the request:
        // "/settings" carries a policy because it ends at "/index.html".
        EXPECT_EQ(r.csp.has_value(), std::string(c.key).ends_with(".html"));
        // substr(1) turns the key into a relative path for data_file, for example
        // "/sub/index.html" into "sub/index.html".
        EXPECT_EQ(r.body, data_file(std::string(c.key).substr(1)));
    }
}

TEST(AssetServing, MissingEverywhereFailsWithThePath) {
    // A set without index.html has no last resort.
    assets::AssetSet empty({}, {}, {});
    auto r = assets::serve(empty, "/nothing/here", kPolicy);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "asset not found: /nothing/here");
    // The root request is reported by the name of the page it stands for, without a slash, while
    // other paths are reported as they were asked for.
    r = assets::serve(empty, "/", kPolicy);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "asset not found: index.html");
}

TEST(AssetServing, DamagedStreamCountsAsMissing) {
    const auto& good = testassets::sample();
    const assets::Asset* js = good.find("/app.js");
    const assets::Asset* index = good.find("/index.html");
    // Both pointers are dereferenced to build the next set, so the test has to stop here if either
    // entry is absent.
    ASSERT_TRUE(js && index);
    static const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34, 0x56};
    // The good entries lend their packed bytes to a new set. Dropping the last byte of "/cut.js"
    // leaves a brotli stream that never reaches its end, so a decoder that accepted partial output
    // would be caught here.
    assets::AssetSet set({{"/index.html", index->data, index->size},
                          {"/cut.js", js->data, js->size - 1},  // truncated stream
                          {"/junk.js", junk, sizeof junk}},
                         {}, {});
    EXPECT_FALSE(set.get("/cut.js"));
    EXPECT_FALSE(set.get("/junk.js"));
    // One damaged entry must not affect its neighbours.
    EXPECT_TRUE(set.get("/index.html"));
    // The key exists but its data cannot be unpacked, so serving goes on to the last resort just
    // as it does for an unknown path, and no partial script is sent.
    auto r = assets::serve(set, "/cut.js", kPolicy);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.key, "/index.html");
}

TEST(AssetServing, PicturesAndTextComeBackByteForByte) {
    const auto& set = testassets::sample();
    for (const char* name : {"pic.png", "logo.webp", "app.js", "index.html"}) {
        SCOPED_TRACE(name);
        auto plain = set.get(std::string("/") + name);
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, data_file(name));
        // find gives the stored entry with its packed size, while get gives the unpacked bytes.
        // The assertion above has already shown that the entry exists, so the pointer can be used.
        EXPECT_GT(set.find(std::string("/") + name)->size, 0u);
    }
}

TEST(AssetHashes, ScriptHashesAreSortedAndTakenWithLfLineEnds) {
    const auto& set = testassets::sample();
    // app.js is stored with CR LF: its hash is that of "a\nb\n".
    const std::vector<std::string> expected_scripts = {
        "'sha256-Zad21z7fFhP6QNmh6UbZydKtXsWj1r/viz4WkVwUs9M='",  // lib.js
        "'sha256-kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI='",  // app.js
    };
    // The order is that of the hash text, not of the file names: "Z" sorts before "k" in ASCII, so
    // lib.js comes before app.js.
    EXPECT_EQ(set.all_script_hashes(), expected_scripts);
    EXPECT_EQ(assets::script_hash("a\r\nb\r\n"), expected_scripts[1]);
    // The page's own inline script follows the file hashes.
    auto page = set.script_hashes("/index.html");
    // Two file hashes and one inline script make three. The count is asserted because page[2] is
    // read next.
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[2], "'sha256-B2yPHKaXnvFWtRChIbabYmUBFZdVfKKXHbWtWidDVF8='");
    // This page adds no hash of its own, so just the two file hashes remain.
    EXPECT_EQ(set.script_hashes("/about.html").size(), 2u);
}

TEST(AssetPolicy, HtmlCarriesThePolicyWithSelfAndTheHashes) {
    auto r = assets::serve(testassets::sample(), "/", kPolicy);
    ASSERT_TRUE(r.csp);
    // The whole string is compared, so a change in the order of directives or hashes fails too.
    // The hashes stand as script_hashes returns them: sorted files first, then the inline script.
    EXPECT_EQ(*r.csp,
              "default-src 'self'; img-src 'self' data: https: dvasset:; "
              "style-src 'self' 'unsafe-inline'; "
              "font-src 'self'; connect-src 'self'; "
              "script-src 'self' 'sha256-Zad21z7fFhP6QNmh6UbZydKtXsWj1r/viz4WkVwUs9M=' "
              "'sha256-kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI=' "
              "'sha256-B2yPHKaXnvFWtRChIbabYmUBFZdVfKKXHbWtWidDVF8='");
}

TEST(AssetPolicy, ExistingScriptSrcIsExtendedNotDuplicated) {
    const std::vector<std::string> h = {"'sha256-x'"};
    // 'self' is already among the sources, so only the hash is appended, and the existing https
    // source stays in place.
    EXPECT_EQ(assets::page_policy("default-src 'self'; script-src 'self' https://a", h),
              "default-src 'self'; script-src 'self' https://a 'sha256-x'");
    // Here 'self' is missing and is added after the existing source but before the hash. The
    // closing ";" does not survive, so no empty directive follows.
    EXPECT_EQ(assets::page_policy("script-src https://a;", h), "script-src https://a 'self' 'sha256-x'");
    // An empty policy gains the directive alone, with no separator in front.
    EXPECT_EQ(assets::page_policy("", {}), "script-src 'self'");
}

TEST(EmbeddedInterface, EveryFileDecompressesAndEveryScriptHashMatches) {
    const auto& set = assets::embedded();
    std::size_t scripts = 0;
    for (const auto& a : set.list()) {
        SCOPED_TRACE(std::string(a.path));
        auto plain = set.get(a.path);
        ASSERT_TRUE(plain);
        if (std::string(a.path).ends_with(".js")) {
            ++scripts;
            auto h = assets::script_hash(*plain);
            const auto& all = set.all_script_hashes();
            // The hash is recomputed from the unpacked text, which ties the list made at packing
            // time to the bytes that are really served.
            EXPECT_NE(std::find(all.begin(), all.end(), h), all.end());
            // A SHA-256 digest is 32 bytes, or 44 characters in base64. With 8 for the opening
            // quote and "sha256-" and 1 for the closing quote, that makes 53.
            EXPECT_EQ(h.size(), 53u);
        }
    }
    // The list needs one entry per script file, so a leftover hash of a removed script breaks the
    // count.
    EXPECT_EQ(set.all_script_hashes().size(), scripts);
    EXPECT_TRUE(std::is_sorted(set.all_script_hashes().begin(), set.all_script_hashes().end()));
    // A set without an index page is accepted: the policy check is skipped, and with an empty set
    // the hash list must be empty as well.
    if (set.find("/index.html")) {
        auto r = assets::serve(set, "/", kPolicy);
        for (const auto& h : set.all_script_hashes()) EXPECT_NE(r.csp->find(h), std::string::npos);
    }
}

// Both links lie inside the game folder by name but lead to the folder beside it, so a check on
// the text of the path alone would let them through. googletest builds a new fixture, and so this
// whole tree, for each test.
class PictureScope : public ::testing::Test {
protected:
    test::TempHome home;
    // Members are initialised in the order they are declared, so home has to stay above the two
    // paths built from it.
    fs::path game = home.root() / "game";
    fs::path outside = home.root() / "outside";
    void SetUp() override {
        fs::create_directories(game / "art");
        fs::create_directories(outside);
        test::write_text(game / "art" / "a b.png", data_file("pic.png"));
        test::write_text(outside / "secret.png", data_file("pic.png"));
        fs::create_symlink(outside / "secret.png", game / "link.png");
        fs::create_directory_symlink(outside, game / "dirlink");
    }
};

TEST_F(PictureScope, OnlyCanonicalPathsInsideTheScopeAreServed) {
    AssetScope scope;
    scope.allow_dir(game);
    // The first row encodes the leading slash as "%2F" and cuts the real one off with substr(1),
    // so it decodes to the same absolute path as the second row. In the sixth row "%2E%2E" decodes
    // to "..", which makes game/art/../../outside/secret.png, a file beside the game folder.
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {"dvasset://localhost/" + std::string("%2F") + (game / "art" / "a%20b.png").string().substr(1), true},
        {"dvasset://localhost" + (game / "art" / "a%20b.png").string(), true},
        {"dvasset://localhost" + (game / "link.png").string(), false},           // link out of the scope
        {"dvasset://localhost" + (game / "dirlink" / "secret.png").string(), false},
        {"dvasset://localhost" + (game / ".." / "outside" / "secret.png").string(), false},
        {"dvasset://localhost" + (game / "art" / "%2E%2E" / ".." / "outside" / "secret.png").string(), false},
        {"dvasset://localhost" + (game / "art").string(), false},                // a folder
        {"dvasset://localhost" + (game / "missing.png").string(), false},
        {"dvasset://localhost/relative.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto path = assets::picture_path(c.url);
        // A URL may be turned down at either stage: here, when no path can be taken from it, or
        // below by the scope. Both count as refusal, so the row must expect one.
        if (!path) {
            EXPECT_FALSE(c.ok);
            continue;
        }
        auto r = assets::serve_picture(scope, *path);
        // secret.png holds the same bytes as the allowed picture, so a leak would show in ok and
        // not in the body.
        EXPECT_EQ(r.ok, c.ok) << r.body;
        if (r.ok) {
            EXPECT_EQ(r.content_type, "image/png");
            EXPECT_EQ(r.body, data_file("pic.png"));
        }
    }
}

TEST_F(PictureScope, OnlyPicturesWithinTheSizeCapAreServed) {
    AssetScope scope;
    scope.allow_dir(game);
    const std::string png = data_file("pic.png");
    // The explicit length of 11 keeps the zero bytes: without it the string would end after the
    // first four bytes.
    const std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + std::string(64, 'j');
    const std::string gif = "GIF89a" + std::string(32, 'g');
    // A PNG head followed by zeros, made sparse so the big cases cost no disk.
    auto big_png = [&](const fs::path& p, std::uint64_t size) {
        test::write_text(p, png.substr(0, 8));
        fs::resize_file(p, size);
    };
    // Refusals include pictures cut off inside their signature: short.png has 4 of the 8 signature
    // bytes, and gif8.gif stops before the version is complete.
    struct Row {
        std::string name;
        std::string content;
        const char* type;  // nullptr: refused
    } rows[] = {
        {"a.png", png, "image/png"},
        {"logo.webp", data_file("logo.webp"), "image/webp"},
        {"photo.jpg", jpeg, "image/jpeg"},
        {"anim.gif", gif, "image/gif"},
        {"0a1b2c3d4e5f", png, "image/png"},                // an asset object: no extension
        {"png-named.txt", png, "image/png"},               // the bytes decide, not the name
        {"settings.json", R"({"jvm_args": "-Xmx2G"})", nullptr},
        {"page.png", "<html><script>alert(1)</script>", nullptr},
        {"drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>", nullptr},
        {"latest.log", "[12:00:00] [main/INFO]: token 123", nullptr},
        {"mod.jar", std::string("PK\x03\x04", 4) + std::string(40, 'z'), nullptr},
        {"empty.png", "", nullptr},
        {"short.png", png.substr(0, 4), nullptr},
        {"gif8.gif", "GIF8", nullptr},
        {"riff.webp", "RIFF\x10\x00\x00\x00WAVEfmt ", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test::write_text(game / r.name, r.content);
        auto got = assets::serve_picture(scope, game / r.name);
        EXPECT_EQ(got.ok, r.type != nullptr) << got.body;
        if (r.type) {
            EXPECT_EQ(got.content_type, r.type);
            EXPECT_EQ(got.body, r.content);
        } else {
            // The refusal names the path and quotes nothing of the file's content.
            EXPECT_EQ(got.body, "not allowed: " + (game / r.name).string());
        }
    }

    // The cap: exactly 16 MiB is served, one byte more is refused without being read.
    big_png(game / "cap.png", assets::kMaxPictureBytes);
    auto at_cap = assets::serve_picture(scope, game / "cap.png");
    EXPECT_TRUE(at_cap.ok);
    // The zeros count as content: the body must have the full length, not just the 8 bytes written
    // first.
    EXPECT_EQ(at_cap.body.size(), assets::kMaxPictureBytes);
    big_png(game / "over.png", assets::kMaxPictureBytes + 1);
    EXPECT_FALSE(assets::serve_picture(scope, game / "over.png").ok);
    // The cast matters: 8 << 30 is 2^33 bytes, or 8 GiB, which does not fit a 32-bit int.
    big_png(game / "huge.png", std::uint64_t(8) << 30);
    EXPECT_FALSE(assets::serve_picture(scope, game / "huge.png").ok);

    // A FIFO named like a picture is refused at once instead of holding up the request.
    ASSERT_EQ(::mkfifo((game / "pipe.png").c_str(), 0600), 0);
    // Nothing opens the writing end, so an ordinary blocking open for reading would wait here
    // forever.
    EXPECT_FALSE(assets::serve_picture(scope, game / "pipe.png").ok);
}

}  // namespace
