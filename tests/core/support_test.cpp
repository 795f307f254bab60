#include <signal.h>
#include <sys/resource.h>

#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"
#include "support/store.hpp"
#include "support/temp_record.hpp"
#include "support/text.hpp"

using namespace dalvo;
using namespace dalvo::test;

TEST(StrictJson, RefusesWhatAStoreMustNotHold) {
    struct Case {
        std::string text;
        JsonFault fault;
    } cases[] = {
        {R"({"a":1})", JsonFault::None},
        {" [1, {\"b\": [true]}] \n", JsonFault::None},
        {"\xEF\xBB\xBF{\"a\":1}", JsonFault::Bom},
        {"{\"a\":\"\xff\"}", JsonFault::NotUtf8},
        {"{\"a\":1} \xC3", JsonFault::NotUtf8},
        {R"({"a":1,"a":2})", JsonFault::DuplicateKey},
        {R"({"x":{"a":1,"a":1}})", JsonFault::DuplicateKey},
        {R"([{"a":1},{"a":1}])", JsonFault::None},  // the same key in sibling objects is fine
        {R"({"a":1} {"a":1})", JsonFault::Syntax},
        {R"({"a":1,})", JsonFault::Syntax},
        {"", JsonFault::Syntax},
    };
    for (auto& c : cases) {
        auto r = parse_strict(c.text);
        EXPECT_EQ(r.fault, c.fault) << c.text;
        EXPECT_EQ(r.value.has_value(), c.fault == JsonFault::None) << c.text;
    }
}

TEST(StrictJson, PrettyFormAndKeyOrder) {
    Json j = Json::parse(R"({"b":[],"a":{"z":1,"y":{}},"c":"é\u0001"})");
    EXPECT_EQ(pretty(sort_keys(j)), "{\n  \"a\": {\n    \"z\": 1,\n    \"y\": {}\n  },\n  \"b\": [],\n  \"c\": \"é\\u0001\"\n}");
    EXPECT_EQ(compact(sort_keys(j, true)), R"({"a":{"y":{},"z":1},"b":[],"c":"é\u0001"})");
    // Byte order puts upper case before lower case and multi-byte characters last.
    Json k = Json::parse(R"({"b":1,"B":2,"ä":3,"a":4})");
    EXPECT_EQ(compact(sort_keys(k)), R"({"B":2,"a":4,"b":1,"ä":3})");
    // A string that is not UTF-8 is written with replacement characters instead of failing.
    Json bad = std::string("a\xff");
    EXPECT_EQ(compact(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(Text, LossyDecodingAndStatusTexts) {
    EXPECT_EQ(lossy_utf8("plain"), "plain");
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // a cut-off sequence is one replacement
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogates are not UTF-8
    EXPECT_EQ(lossy_utf8("Ігри"), "Ігри");
    EXPECT_EQ(http_status_text(400), "400 Bad Request");
    EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
    EXPECT_EQ(trim("\u00a0 Стів \t"), "Стів");
    EXPECT_EQ(to_lower_unicode("ÄБc"), "äбc");
}

// Plain ASCII is passed over in words: a bad or cut-off sequence is found wherever it lies in or after one.
TEST(Text, Utf8CheckAtEveryPosition) {
    struct Case {
        std::string piece;
        bool valid;
    } cases[] = {{"\xff", false}, {"\xC3\xA9", true}, {"\xE2\x82", false}, {"\xF0\x9F\x98\x80", true},
                 {"\xED\xA0\x80", false}, {"\x80", false}};
    for (auto& c : cases) {
        for (std::size_t at = 0; at <= 20; ++at) {
            std::string text = std::string(at, 'a') + c.piece;
            SCOPED_TRACE(::testing::Message() << at << " " << c.valid);
            EXPECT_EQ(is_valid_utf8(text), c.valid);
            EXPECT_EQ(is_valid_utf8(text + std::string(9, 'z')), c.valid);
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string(64, 'q')));
}

TEST(Crypto, KnownVectors) {
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(uuid_v3("OfflinePlayer:Steve"), "5627dd98-e6be-3c21-b8a8-e92344183641");
    std::string v4 = uuid_v4();
    EXPECT_EQ(v4.size(), 36u);
    EXPECT_EQ(v4[14], '4');
    EXPECT_NE(std::string("89ab").find(v4[19]), std::string::npos);
    EXPECT_EQ(uuid_simple("5627dd98-e6be-3c21-b8a8-e92344183641"), "5627dd98e6be3c21b8a8e92344183641");
    for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_FALSE(base64_decode("Zm8").has_value());
    EXPECT_FALSE(base64_decode("Z=m8").has_value());
    Sha1Stream s;
    s.update("a", 1);
    s.update("bc", 2);
    EXPECT_EQ(s.hex(), sha1_hex("abc"));
}

TEST(Files, AtomicWriteAndBrokenCopy) {
    TempHome home;
    fs::path p = home.root() / "store.json";
    write_atomic(p, "{\"a\":1}");
    EXPECT_EQ(read_text(p), "{\"a\":1}");
    EXPECT_FALSE(fs::exists(home.root() / "store.json.tmp"));
    // A failed write (past a file-size limit, as on a full disk) leaves the old file whole and no
    // temporary file.
    {
        auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        small.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &small);
        EXPECT_THROW(write_atomic(p, "a longer text"), Error);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, old_handler);
    }
    EXPECT_EQ(read_text(p), "{\"a\":1}");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(home.root())) names.push_back(e.path().filename().string());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return ends_with(n, ".tmp"); }), 0);

    write_text(p, "{broken");
    auto r = read_store(p);
    EXPECT_TRUE(r.exists);
    EXPECT_FALSE(r.doc.has_value());
    EXPECT_EQ(read_text(home.root() / "store.json.broken"), "{broken");
    write_store(p, Json{{"a", 2}});
    EXPECT_EQ(read_text(p), "{\n  \"a\": 2\n}");
    EXPECT_EQ(read_text(home.root() / "store.json.broken"), "{broken");
    auto missing = read_store(home.root() / "none.json");
    EXPECT_FALSE(missing.exists);
}

// The process's record of temporaries: written anew once names of temporaries that are done fill it, it
// stays small over many writes; a name that could not be written whole (a full disk) is taken back, and every name that
// still stands is found by the next start, as in a record its process left. The record goes as soon as it
// names no temporary still standing, and not before; a name noted after that starts a new one.
TEST(Files, RecordOfTemporariesStaysSmallAndWhole) {
    TempHome home;
    fs::path pending = home.root() / "pending", dir = home.root() / std::string(100, 'd');
    auto record_file = [&] {
        std::vector<fs::path> all(fs::directory_iterator(pending), fs::directory_iterator{});
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? fs::path() : all[0];
    };
    // Found by a start: a copy of the record, unlocked and alone in a pending folder of its own, stands in
    // for the record of a killed process (beside the running record, the running one would answer).
    auto found = [&](const fs::path& p) {
        fs::path start = home.root() / "start";
        fs::create_directories(start);
        fs::copy_file(record_file(), start / "files.deadbeef.tmp");
        bool r = recorded_as(start, p) == Recorded::leftover;
        fs::remove_all(start);
        return r;
    };
    TempRecord record(pending);
    const fs::path standing = dir / ".dalvo-standing.tmp";
    ASSERT_TRUE(record.note(standing));
    for (int i = 0; i < 4000; ++i) {
        fs::path p = dir / (".dalvo-" + std::to_string(10000000 + i) + ".tmp");
        ASSERT_TRUE(record.note(p));
        record.done(p);
    }
    EXPECT_LE(fs::file_size(record_file()), 256u << 10);  // some 1.3 MB of names went through it
    EXPECT_TRUE(found(standing));
    EXPECT_FALSE(found(dir / ".dalvo-10000000.tmp"));  // done long ago: gone with a renewal

    const fs::path cut = dir / ".dalvo-cutshort.tmp", later = dir / ".dalvo-latelate.tmp";
    {
        auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        small.rlim_cur = fs::file_size(record_file()) + 20;
        ::setrlimit(RLIMIT_FSIZE, &small);
        EXPECT_FALSE(record.note(cut));
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, old_handler);
    }
    ASSERT_TRUE(record.note(later));
    EXPECT_TRUE(found(standing));
    EXPECT_TRUE(found(later));
    EXPECT_FALSE(found(cut));

    EXPECT_FALSE(record.close_if_clear());
    EXPECT_TRUE(found(later));
    record.done(standing);
    EXPECT_FALSE(record.close_if_clear());
    EXPECT_TRUE(found(later));
    // The last standing name done, the record goes by itself: a process that ends now in any way leaves
    // none.
    record.done(later);
    EXPECT_TRUE(fs::is_empty(pending));
    EXPECT_TRUE(record.close_if_clear());
    const fs::path after = dir / ".dalvo-afterend.tmp";
    ASSERT_TRUE(record.note(after));
    EXPECT_TRUE(found(after));
    EXPECT_FALSE(found(later));
    record.done(after);
    EXPECT_TRUE(fs::is_empty(pending));
}

TEST(Files, PathsFromOutsideDataStayInside) {
    struct Case {
        const char* rel;
        bool ok;
    } cases[] = {{"a/b.jar", true}, {"a\\b.jar", true}, {"a//b", true}, {"../x", false}, {"a/../../x", false},
                 {"..\\x", false}, {"/etc/passwd", false}, {"\\x", false}, {"", false}, {"C:/x", false},
                 {"a/./b", false}, {"a/..", false}};
    for (auto& c : cases) {
        EXPECT_EQ(is_safe_relative(c.rel), c.ok) << c.rel;
        EXPECT_EQ(join_inside("/base", c.rel).has_value(), c.ok) << c.rel;
    }
    EXPECT_EQ(*join_inside("/base", "a\\b.jar"), fs::path("/base/a/b.jar"));
    for (auto n : {"", ".", "..", "a/b", "a\\b", "C:"}) EXPECT_FALSE(is_safe_component(n)) << n;
    EXPECT_TRUE(is_safe_component("1.20.1-forge"));
}

TEST(Http, ClientSendsItsUserAgentAndSpeaksTlsToTheTestCa) {
    TempHome home;
    FakeServer srv(true);
    srv.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    srv.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    srv.server().Post("/form", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
    srv.start();
    auto client = net::http_client();
    auto r = client.get(srv.url() + "/moved");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hi");
    auto seen = srv.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (auto& s : seen) EXPECT_EQ(s.header("User-Agent"), "DalvoLauncher/2.0");
    auto f = client.post_form(srv.url() + "/form", {{"grant_type", "device code"}, {"x", "a&b=c"}});
    EXPECT_EQ(f.body, "grant_type=device+code&x=a%26b%3Dc");
    // Without the test CA, the server's certificate is not trusted.
    net::set_ca_file("");
    EXPECT_THROW(client.get(srv.url() + "/hello"), net::TransportError);
}

TEST(Http, TotalTimeOutEndsAStreamThatNeverStops) {
    TempHome home;
    FakeServer srv;
    srv.server().Get("/stream", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return sink.write("x", 1);
        });
    });
    srv.start();
    net::HttpOptions o;
    o.user_agent = net::kUserAgent;
    o.total_timeout_ms = 600;
    net::HttpClient c(o);
    try {
        c.get(srv.url() + "/stream");
        FAIL() << "a never-ending body must fail";
    } catch (const net::TransportError& e) {
        EXPECT_TRUE(e.timed_out) << e.what();
    }
    // The common client's total limit.
    EXPECT_EQ(net::http_client().options().total_timeout_ms, 20000);
    EXPECT_EQ(*net::http_client().options().user_agent, "DalvoLauncher/2.0");
}

TEST(Http, EndpointOverrides) {
    TempHome home;
    net::Endpoint e{"mojang_manifest", "https://example.invalid/manifest.json"};
    EXPECT_EQ(net::endpoint(e), "https://example.invalid/manifest.json");
    net::set_endpoint("mojang_manifest", "http://127.0.0.1:1/m.json");
    EXPECT_EQ(net::endpoint(e), "http://127.0.0.1:1/m.json");
    net::set_endpoint_overrides(Json{{"other", "x"}});
    EXPECT_EQ(net::endpoint(e), "https://example.invalid/manifest.json");
}
