// Outside data is bounded: a reply body past its cap fails the request with the client's text, no
// redirect leads from TLS to plain HTTP, and an archive entry yields no more than it declares.
#include "game/download/download.hpp"
#include "game/rules/rules.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"
#include "support/zip_build.hpp"
#include "support/zip_reader.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Serves /len/<n> with an announced length, /chunked/<n> without one (in 64 KiB pieces), n bytes of "x".
void serve_sizes(FakeServer& srv) {
    srv.server().Get(R"(/len/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t n = std::stoull(req.matches[1]);
        res.set_content_provider(n, "application/octet-stream", [](std::size_t off, std::size_t len, httplib::DataSink& sink) {
            static const std::string piece(64 << 10, 'x');
            (void)off;
            return sink.write(piece.data(), std::min(len, piece.size()));
        });
    });
    srv.server().Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t n = std::stoull(req.matches[1]);
        res.set_chunked_content_provider("application/json", [n](std::size_t off, httplib::DataSink& sink) {
            static const std::string piece(64 << 10, 'x');
            if (off >= n) {
                sink.done();
                return true;
            }
            return sink.write(piece.data(), std::min<std::uint64_t>(n - off, piece.size()));
        });
    });
}

std::string get_error(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(HttpBounds, BodiesPastTheirCapFail) {
    TempHome home;
    FakeServer srv;
    serve_sizes(srv);
    srv.start();
    auto client = net::http_client();
    const std::uint64_t reply = net::kMaxReplyBytes, pic = net::kMaxPictureBytes;
    struct Case {
        std::string path;
        std::uint64_t cap;
        bool fits;
    };
    std::vector<Case> cases = {
        {"/len/" + std::to_string(reply), reply, true},
        {"/len/" + std::to_string(reply + 1), reply, false},          // refused from its announced length
        {"/chunked/" + std::to_string(reply), reply, true},
        {"/chunked/" + std::to_string(reply + 1), reply, false},      // refused as it grows
        {"/chunked/" + std::to_string(std::uint64_t(1) << 40), reply, false},  // endless
        {"/len/" + std::to_string(pic), pic, true},
        {"/len/" + std::to_string(pic + 1), pic, false},
        {"/chunked/" + std::to_string(pic + 1), pic, false},
        {"/chunked/" + std::to_string(reply + 1), net::kMaxJarBytes, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string url = srv.url() + c.path;
        if (c.fits) {
            auto r = client.get(url, {}, c.cap);
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body.size(), std::stoull(c.path.substr(c.path.rfind('/') + 1)));
        } else {
            EXPECT_EQ(get_error([&] { client.get(url, {}, c.cap); }),
                      "error sending request for url (" + url + "): Maximum file size exceeded");
        }
    }
    // A streamed body is handed over piece by piece and has no cap of its own.
    net::HttpRequest req;
    req.url = srv.url() + "/chunked/" + std::to_string(reply + 1);
    std::uint64_t streamed = 0;
    req.on_data = [&](const char*, std::size_t n) {
        streamed += n;
        return true;
    };
    EXPECT_EQ(client.send(req).status, 200);
    EXPECT_EQ(streamed, reply + 1);

    // The game-metadata reader has the same bound.
    for (const char* kind : {"/len/", "/chunked/"}) {
        std::string url = srv.url() + kind + std::to_string(reply + 1);
        EXPECT_EQ(get_error([&] { game::get_json(game::metadata_client(), url); }),
                  "error sending request for url (" + url + "): Maximum file size exceeded");
    }
}

TEST(HttpBounds, NoRedirectFromTlsToPlainHttp) {
    TempHome home;
    FakeServer plain;
    plain.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    plain.start();
    FakeServer tls(true);
    tls.server().Get("/down", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url() + "/x"); });
    tls.server().Get("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    tls.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    tls.start();
    // Followed within TLS.
    EXPECT_EQ(net::http_client().get(tls.url() + "/same").body, "{}");
    EXPECT_EQ(game::get_json(game::metadata_client(), tls.url() + "/same"), Json::object());
    // Refused to plain HTTP, by every client.
    EXPECT_THROW(net::http_client().get(tls.url() + "/down"), net::TransportError);
    EXPECT_NE(get_error([&] { game::get_json(game::metadata_client(), tls.url() + "/down"); }), "<no error>");
    net::HttpOptions o;
    o.user_agent = net::kUserAgent;
    EXPECT_THROW(net::HttpClient(o).get(tls.url() + "/down"), net::TransportError);
    EXPECT_EQ(plain.requests().size(), 0u);
    // A client for secrets follows nothing: the redirect is its answer.
    tls.clear_requests();
    auto r = net::credential_client().get(tls.url() + "/same");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(tls.count("/ok"), 0u);
}

// An entry whose data is longer than its declared size (headers edited after the fact) is not written
// past that size.
TEST(ZipBounds, ExtractStopsAtTheDeclaredSize) {
    TempHome home;
    fs::path zip = home.root() / "a.jar";
    write_zip(zip, {{"big.bin", std::string(100000, 'q')}});
    std::string bytes = read_text(zip);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    put32(22, 10);  // the local header's uncompressed size
    std::size_t cd = bytes.find("PK\x01\x02");
    ASSERT_NE(cd, std::string::npos);
    put32(cd + 24, 10);  // the central directory's
    write_text(zip, bytes);
    auto z = ZipReader::open(zip);
    ASSERT_TRUE(z);
    ASSERT_EQ(z->size(0), 10u);
    fs::path out = home.root() / "out.bin";
    EXPECT_THROW(z->extract(0, out), Error);
    // Nothing takes the name, and no temporary file stays beside it.
    for (auto& e : fs::directory_iterator(home.root())) EXPECT_EQ(e.path().filename().string().find("out.bin"), std::string::npos);
    // Natives are unpacked with the same bound; the partial file does not stay.
    fs::path natives = home.root() / "natives";
    EXPECT_THROW(game::extract_natives({zip}, natives), Error);
    EXPECT_FALSE(fs::exists(natives / "big.bin"));
    // A declared size above the bound is refused before anything is written.
    EXPECT_THROW(z->extract(0, home.root() / "out2.bin", 5), Error);
    EXPECT_FALSE(fs::exists(home.root() / "out2.bin"));
}
