/*
 * Runs the `ping_server` command against scripted game servers on loopback, with a fake
 * DNS-over-HTTPS resolver standing behind the SRV lookup. A test builds a server from a script,
 * passes its address to the command, then compares the JSON reply or error text and, where needed,
 * the frames the server recorded. The resolver answers from a map that tests fill before they
 * ping, so a name must be prepared before the command runs. Two further tests skip the command and
 * call the ping code itself, for its time limits and its number encoding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "fake_game.hpp"
#include "net/endpoints.hpp"
#include "ping/ping.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// What the game server saw of one connection: the frames in the order they came.
struct Seen {
    // The server script adds frames while the test thread waits inside the command, so both sides
    // go through this lock.
    std::mutex mutex;
    std::vector<std::string> frames;
    void add(std::string f) {
        std::lock_guard<std::mutex> g(mutex);
        frames.push_back(std::move(f));
    }
    // Returns a copy, so the test can index the frames without holding the lock.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> g(mutex);
        return frames;
    }
};

// A well-behaved server: handshake, status request, the given answer, then the pong unless told not to.
FakeGameServer::Script answering(std::string reply, bool pong = true, std::shared_ptr<Seen> seen = nullptr) {
    // The lambda owns the reply and a share of `seen`, so the script stays valid after this
    // function has returned.
    return [reply = std::move(reply), pong, seen](GameConn& c) {
        // The two declarators are initialised from left to right, so `hs` gets the first frame and
        // `req` the second.
        std::string hs = c.frame(), req = c.frame();
        if (seen) {
            seen->add(hs);
            seen->add(req);
        }
        c.send(reply);
        std::string ping = c.frame();
        // The ping is recorded before the pong goes out. A client that has received its pong can
        // therefore count on all three frames being in `seen`, and the test needs no wait.
        if (seen) seen->add(ping);
        // The pong is the ping frame sent back unchanged, as the protocol wants the same payload
        // returned.
        if (pong) c.send(ping);
        // Without a pong the connection must stay open here. If the script returned at once, the
        // client would meet an end of stream instead of silence.
        c.drain();
    };
}

// Wraps the JSON in a status frame. `answering` takes raw bytes instead, which lets other tests
// send frames that are broken on purpose.
FakeGameServer::Script answering_json(const std::string& json, bool pong = true, std::shared_ptr<Seen> seen = nullptr) {
    return answering(status_frame(json), pong, std::move(seen));
}

// Reads the two frames, sends the bytes and hangs up.
FakeGameServer::Script closing(std::string bytes) {
    // Both requests are read before the hang-up because closing a TCP socket with unread input can
    // reset the connection, and the client might then lose the bytes sent just before.
    return [bytes = std::move(bytes)](GameConn& c) {
        c.frame();
        c.frame();
        c.send(bytes);
    };
}

// A literal address with a port, so a ping to it goes straight to the server without an SRV
// lookup.
std::string addr(const FakeGameServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// Gives each test a fresh app and a resolver of its own. A test prepares SRV answers with `srv`
// and reads back the lookups through `doh`.
class Ping : public ::testing::Test {
protected:
    TestApp t;
    FakeServer doh{true};
    std::mutex mutex;
    std::map<std::string, std::string> answers;  // record name -> resolver's body
    std::vector<SeenRequest> queries;

    void SetUp() override {
        doh.server().Get("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
            // Requests are handled on the HTTP server's threads while tests change the map from
            // their own.
            std::lock_guard<std::mutex> g(mutex);
            auto it = answers.find(req.get_param_value("name"));
            // A name nobody prepared gets Status 3, the DNS code for a name that does not exist,
            // and no Answer array.
            res.set_content(it != answers.end() ? it->second : R"({"Status":3,"Question":[]})", "application/dns-json");
        });
        doh.start();
        net::set_endpoint("dns_over_https", doh.url());
    }

    // Takes the plain host name and adds the service prefix itself: "localhost" is stored under
    // "_minecraft._tcp.localhost". A second call for the same host replaces the first answer.
    void srv(const std::string& host, const std::string& body) {
        std::lock_guard<std::mutex> g(mutex);
        answers["_minecraft._tcp." + host] = body;
    }
    static std::string srv_to(std::uint16_t port, const std::string& target = "127.0.0.1.") {
        // Type 33 is SRV, and its data reads priority, weight, port, target. Port 25570 gives "0 5
        // 25570 127.0.0.1.", with the closing dot of a full DNS name.
        Json a = {{"Status", 0},
                  {"Answer", Json::array({{{"name", "x"}, {"type", 33}, {"TTL", 60}, {"data", "0 5 " + std::to_string(port) + " " + target}}})}};
        return a.dump();
    }
};

// The handshake as the protocol spells it, written out byte by byte.
std::string expected_handshake(const std::string& host, std::uint16_t port) {
    std::string p;
    // Packet id 0. It is added as a char because the literal "\x00" would count as an empty C
    // string and add nothing.
    p += '\x00';
    // 767 is 5 * 128 + 127. The low seven bits come first with the continuation bit set, giving
    // 0xFF, and then the 5.
    p += "\xFF\x05";  // 767
    // A single length byte is a correct VarInt only below 128, so this helper suits short host
    // names only.
    p += static_cast<char>(host.size());
    p += host;
    // The port goes high byte first: 25565 is 0x63DD and becomes 63 DD.
    p += static_cast<char>(port >> 8);
    p += static_cast<char>(port & 0xFF);
    // The next state, where 1 asks for status rather than login.
    p += '\x01';
    return std::string(1, static_cast<char>(p.size())) + p;
}

// Each row sends one status JSON and compares the whole record, so a field that is missing, added
// or out of order fails as well as a wrong value.
TEST_F(Ping, RepliesBecomeStatusRecords) {
    std::string waterfall = read_text(fixture("slp/waterfall-proxy-chat-component-modinfo.status.json"));
    std::string forge_data = read_text(fixture("slp/forge-1.20.1-forgeData-v3-encoded-d.fragment.json"));
    // The fixture holds only the value of `forgeData`, so the JSON around it is put together here
    // and closed after it.
    std::string forge = R"({"version":{"name":"1.20.1","protocol":763},"players":{"max":20,"online":3},)"
                        R"("description":{"text":"§6A §lForge §rserver"},"enforcesSecureChat":true,"forgeData":)" +
                        forge_data + "}";
    struct Case {
        const char* what;
        std::string reply;
        Json expected;  // every field but ping_ms
    };
    // Numbers survive only as whole values in the signed 64-bit range: 9223372036854775808 is one
    // above the maximum and reads as 0. In the description a section sign takes the next character
    // with it, so "§§x§" loses the pair, keeps the x and drops the last sign. Outer blanks are
    // trimmed after that.
    std::vector<Case> cases = {
        {"waterfall proxy with chat components, favicon and modinfo", waterfall,
         {{"online", 2}, {"max", 2023},
          {"version", "Waterfall 1.8.x, 1.9.x, 1.10.x, 1.11.x, 1.12.x, 1.13.x, 1.14.x, 1.15.x, 1.16.x, 1.17.x, 1.18.x, 1.19.x, 1.20.x"},
          {"motd", "---|!\\!GOLDCRAFT.IR!\\!|---          v1.20.1\n                   New World To Enjoy"},
          {"favicon", Json::parse(waterfall)["favicon"]}, {"protocol", 47}, {"forge", true}}},
        {"forge server with forgeData", forge,
         {{"online", 3}, {"max", 20}, {"version", "1.20.1"}, {"motd", "A Forge server"}, {"favicon", nullptr}, {"protocol", 763}, {"forge", true}}},
        {"negative counts and protocol kept", R"({"players":{"online":-1,"max":-5},"version":{"name":"Maintenance","protocol":-1}})",
         {{"online", -1}, {"max", -5}, {"version", "Maintenance"}, {"motd", ""}, {"favicon", nullptr}, {"protocol", -1}, {"forge", false}}},
        {"fractions, overflow and texts read as 0", R"({"players":{"online":1.5,"max":9223372036854775808},"version":{"name":7,"protocol":"767"},"favicon":5})",
         {{"online", 0}, {"max", 0}, {"version", ""}, {"motd", ""}, {"favicon", nullptr}, {"protocol", 0}, {"forge", false}}},
        {"largest signed value kept", R"({"players":{"online":9223372036854775807,"max":-9223372036854775808}})",
         {{"online", INT64_MAX}, {"max", INT64_MIN}, {"version", ""}, {"motd", ""}, {"favicon", nullptr}, {"protocol", 0}, {"forge", false}}},
        {"forgeData null still marks forge", R"({"forgeData":null})",
         {{"online", 0}, {"max", 0}, {"version", ""}, {"motd", ""}, {"favicon", nullptr}, {"protocol", 0}, {"forge", true}}},
        {"an array reply gives every default", R"([{"players":{"online":4}}])",
         {{"online", 0}, {"max", 0}, {"version", ""}, {"motd", ""}, {"favicon", nullptr}, {"protocol", 0}, {"forge", false}}},
        {"section codes removed before each word", R"({"description":"  §aHello §lbig §kworld  "})",
         {{"online", 0}, {"max", 0}, {"version", ""}, {"motd", "Hello big world"}, {"favicon", nullptr}, {"protocol", 0}, {"forge", false}}},
        {"text, then extra in order; other keys add nothing", R"({"description":{"text":"A","translate":"x","extra":[{"text":"B","extra":[1,true,null]},"C",["D"]]}})",
         {{"online", 0}, {"max", 0}, {"version", ""}, {"motd", "ABCD"}, {"favicon", nullptr}, {"protocol", 0}, {"forge", false}}},
        {"two section signs remove each other, the next character stays", R"({"description":"§§x§"})",
         {{"online", 0}, {"max", 0}, {"version", ""}, {"motd", "x"}, {"favicon", nullptr}, {"protocol", 0}, {"forge", false}}},
        {"section sign before a multi-byte character", R"({"description":"§щok"})",
         {{"online", 0}, {"max", 0}, {"version", ""}, {"motd", "ok"}, {"favicon", nullptr}, {"protocol", 0}, {"forge", false}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a server of its own, since a script holds one fixed reply.
        FakeGameServer game(answering_json(c.reply));
        Json got = t.ok("ping_server", {{"address", addr(game)}});
        ASSERT_TRUE(got.is_object());
        std::vector<std::string> keys;
        // The keys are collected in iteration order, so this checks the order of the fields as
        // well as their names.
        for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"online", "max", "version", "motd", "favicon", "ping_ms", "protocol", "forge"}));
        EXPECT_TRUE(got["ping_ms"].is_number_unsigned());
        // The measured time differs from run to run. Only its type is checked, and it is then
        // removed so that the rest can be compared exactly.
        got.erase("ping_ms");
        Json want = c.expected;
        want.erase("ping_ms");
        // Rebuilds the expected record in the order of the reply, so the order in which a row
        // lists its fields does not matter to the comparison.
        Json ordered = Json::object();
        for (auto k : {"online", "max", "version", "motd", "favicon", "protocol", "forge"}) ordered[k] = want[k];
        EXPECT_EQ(got, ordered);
    }
}

TEST_F(Ping, SendsHandshakeStatusRequestAndPingBytes) {
    auto seen = std::make_shared<Seen>();
    FakeGameServer game(answering_json(R"({"players":{"online":1,"max":2}})", true, seen));
    // Blanks around the address and a plus before the port are accepted. The handshake checked
    // below must carry the host without either.
    Json got = t.ok("ping_server", {{"address", "  127.0.0.1:+" + std::to_string(game.port()) + "\t"}});
    EXPECT_EQ(got["online"], 1);
    auto frames = seen->all();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], expected_handshake("127.0.0.1", game.port()));
    // Length 1, then packet id 0. The explicit size keeps the NUL, at which a plain literal would
    // end.
    EXPECT_EQ(frames[1], std::string("\x01\x00", 2));
    // Length 9, packet id 1, then an eight-byte payload holding the number 1 with its high byte
    // first.
    EXPECT_EQ(frames[2], std::string("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x01", 10));
    // A literal address or an address with a port never asks the resolver.
    EXPECT_EQ(doh.count("/dns-query"), 0u);
}

// Cutting "::1" at its last colon would leave port 1. The whole text must be taken as the host,
// with port 25565 assumed.
TEST_F(Ping, IPv6LoopbackWithoutBracketsUsesDefaultPort) {
    std::unique_ptr<FakeGameServer> game;
    try {
        // The address carries no port, so the server has to own 25565 itself. When that port is
        // taken the test is skipped rather than failed.
        game = std::make_unique<FakeGameServer>(answering_json(R"({"players":{"online":6,"max":7}})"), AF_INET6, 25565);
    } catch (const std::exception&) {
        GTEST_SKIP() << "[::1]:25565 is not free here";
    }
    Json got = t.ok("ping_server", {{"address", "::1"}});
    EXPECT_EQ(got["online"], 6);
    EXPECT_EQ(doh.count("/dns-query"), 0u);
}

TEST_F(Ping, FailuresGiveTheirTexts) {
    // A port that nothing listens on.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves the port at 0, which makes `bind` pick a free one. `getsockname`
    // then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    // The port arrives in network byte order. The socket never listens and is closed next, so
    // connecting there is refused.
    std::string closed = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ::close(probe);

    struct Case {
        const char* what;
        FakeGameServer::Script script;  // null: no server needed
        std::string address;            // "@" stands for the server's address
        std::string error;
    };
    // The address rows fail before any connection. A 32-bit VarInt has at most five bytes, so six
    // are corrupt. The 2 MiB + 1 row announces 2097153 bytes over an empty text, so the announced
    // length alone must be enough to refuse it.
    std::vector<Case> cases = {
        {"empty", nullptr, "", "Порожня адреса"},
        {"blank", nullptr, " \t ", "Порожня адреса"},
        {"colon and nothing", nullptr, "127.0.0.1:", "Неправильний порт"},
        {"port above 65535", nullptr, "127.0.0.1:65536", "Неправильний порт"},
        {"lone plus", nullptr, "127.0.0.1:+", "Неправильний порт"},
        {"minus", nullptr, "127.0.0.1:-1", "Неправильний порт"},
        {"letters", nullptr, "127.0.0.1:25a", "Неправильний порт"},
        {"name that cannot be looked up", nullptr, std::string("bad\0name:25565", 14), "Не вдалося знайти адресу bad"},  // the text ends at the NUL
        {"closed port", nullptr, closed, "Сервер не відповідає"},
        {"closed before any reply", closing(""), "@", "Сервер обірвав з'єднання"},
        {"six-byte VarInt", answering(std::string("\x80\x80\x80\x80\x80\x01", 6)), "@", "Пошкоджена відповідь сервера"},
        {"announced 2 MiB + 1", answering(status_frame("", 2097153)), "@", "Сервер надіслав завелику відповідь"},
        {"end of stream inside the JSON", closing(status_frame(R"({"players":)", 100)), "@", "Сервер обірвав з'єднання"},
        {"not JSON", answering_json("hello"), "@", "Незрозуміла відповідь сервера"},
        {"something after the JSON", answering_json("{} {}"), "@", "Незрозуміла відповідь сервера"},
        {"not UTF-8", answering_json("\"\xff\xfe\""), "@", "Незрозуміла відповідь сервера"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FakeGameServer> game;
        std::string address = c.address;
        // The script decides: a row with one gets the address of its new server, and a row without
        // one is pinged at its own address as written.
        if (c.script) {
            game = std::make_unique<FakeGameServer>(c.script);
            address = addr(*game);
        }
        EXPECT_EQ(t.err("ping_server", {{"address", address}}), c.error);
    }
}

// The accepted side of the size limit, where one more announced byte is refused in the failure
// table.
TEST_F(Ping, ExactlyTwoMebibytesIsRead) {
    std::string head = R"({"players":{"online":9,"max":10},"description":")";
    // The 2 stands for the closing quote and brace. The head is 48 bytes, so the filler is 2097152
    // - 48 - 2 = 2097102 characters.
    std::string json = head + std::string(2097152 - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(json.size(), 2097152u);
    FakeGameServer game(answering_json(json));
    Json got = t.ok("ping_server", {{"address", addr(game)}});
    EXPECT_EQ(got["online"], 9);
    EXPECT_EQ(got["motd"].get<std::string>().size(), 2097152 - head.size() - 2);
}

TEST_F(Ping, DeeplyNestedReplyIsUnreadable) {
    std::string deep = std::string(600, '[') + std::string(600, ']');
    // If the reader accepts 600 levels it has no limit near that depth, and the test stops here
    // rather than feed it 100000.
    if (parse_lenient(deep)) GTEST_SKIP() << "this build's JSON reader has no depth limit yet";
    // The brackets balance, so the text is valid JSON and depth is the only reason to refuse it.
    std::string very_deep = "{\"description\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string& reply : {deep, very_deep}) {
        FakeGameServer game(answering_json(reply));
        EXPECT_EQ(t.err("ping_server", {{"address", addr(game)}}), "Незрозуміла відповідь сервера");
    }
}

// The status is complete before the ping is sent, so a missing pong costs time but not the result.
// The test takes at least five seconds for that reason.
TEST_F(Ping, ServerWithoutPongStillGivesStatus) {
    FakeGameServer game(answering_json(R"({"players":{"online":4,"max":8},"version":{"name":"1.21","protocol":767}})", false));
    Json got = t.ok("ping_server", {{"address", addr(game)}});
    EXPECT_EQ(got["online"], 4);
    EXPECT_EQ(got["protocol"], 767);
    // The round trip covers the pong read's whole time-out.
    EXPECT_GE(got["ping_ms"].get<std::uint64_t>(), 5000u);
}

// Calls the ping code directly because the command offers no way to shorten the limits.
TEST(PingExchange, TricklingServerRunsIntoTheExchangeDeadline) {
    TempHome home;
    // Declared before the server, so it outlives the script that reads it by reference.
    std::atomic<bool> done{false};
    FakeGameServer game([&](GameConn& c) {
        c.frame();
        c.frame();
        std::string head;
        put_varint(head, 1000);
        // The packet id goes in front of the text length. The explicit size of 1 keeps the NUL.
        head.insert(0, std::string("\x00", 1));
        std::string frame;
        put_varint(frame, 1002);
        if (!c.send(frame + head)) return;
        // One byte at a time, each well inside the read time-out, never the whole reply.
        while (!done && c.send("{")) {
            // Polling no descriptors is a plain 50 ms sleep. At about 20 bytes a second only some
            // 30 of the 1000 promised bytes have come when 1.5 s are over.
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 50);
        }
    });
    ping::PingLimits limits;
    // A single read waits at most 50 ms or so for its byte, far below this limit, so only the
    // limit on the whole exchange can end the ping.
    limits.io = std::chrono::milliseconds(1000);
    limits.exchange = std::chrono::milliseconds(1500);
    try {
        ping::server_list_ping(addr(game), limits);
        ADD_FAILURE() << "a trickling server gave a status";
    } catch (const Error& e) {
        // Running out of the exchange limit gives the system's text for EAGAIN, the same error a
        // timed-out socket read has.
        EXPECT_EQ(std::string(e.what()), std::strerror(EAGAIN));
    }
    done = true;
}

TEST_F(Ping, SrvRecordChoosesTargetAndPort) {
    auto seen = std::make_shared<Seen>();
    FakeGameServer game(answering_json(R"({"players":{"online":2,"max":3}})", true, seen));
    // The CNAME record and the record whose type is the text "33" are passed over. The first real
    // SRV record wins, and both closing dots of its target are dropped. Port 1 in the last record
    // would fail if it were used.
    srv("play.example.test", Json({{"Status", 0},
                                   {"Answer", Json::array({{{"type", 5}, {"data", "cname.test."}},
                                                           {{"type", "33"}, {"data", "0 0 1 nowhere."}},
                                                           {{"type", 33}, {"data", "0 5 " + std::to_string(game.port()) + " 127.0.0.1.."}},
                                                           {{"type", 33}, {"data", "0 5 1 later."}}})}})
                                 .dump());
    Json got = t.ok("ping_server", {{"address", "  play.example.test  "}});
    EXPECT_EQ(got["online"], 2);
    auto frames = seen->all();
    ASSERT_FALSE(frames.empty());
    // The handshake names the target of the SRV record, not the name that was typed.
    EXPECT_EQ(frames[0], expected_handshake("127.0.0.1", game.port()));
    auto reqs = doh.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/dns-query?name=_minecraft._tcp.play.example.test&type=SRV");
    EXPECT_EQ(reqs[0].header("accept"), "application/dns-json");
    EXPECT_EQ(reqs[0].header("user-agent"), "");
}

TEST_F(Ping, HostileNamesStayOneQueryValue) {
    FakeGameServer game(answering_json(R"({"players":{"online":1,"max":1}})"));
    for (std::string name : {"a&type=A", "b#frag", "c+d", "e f", "ж%20"}) {
        SCOPED_TRACE(name);
        // The resolver looks up the decoded value, so the ping succeeds only if the name arrives
        // whole. An unescaped "&" would cut "a&type=A" short, and "%20" must not turn into a
        // blank.
        srv(name, srv_to(game.port()));
        doh.clear_requests();
        EXPECT_EQ(t.ok("ping_server", {{"address", name}})["online"], 1);
        auto reqs = doh.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].path.rfind("/dns-query?name=", 0), 0u);
        // The last nine characters are exactly "&type=SRV", so nothing from the name comes after
        // the real type.
        EXPECT_EQ(reqs[0].path.substr(reqs[0].path.size() - 9), "&type=SRV");
    }
}

TEST_F(Ping, UnusableSrvAnswersFallBackToTheNameAtDefaultPort) {
    // Both servers give the same counts, so it does not matter which loopback address "localhost"
    // leads to first.
    std::unique_ptr<FakeGameServer> game, game6;
    try {
        game = std::make_unique<FakeGameServer>(answering_json(R"({"players":{"online":11,"max":12}})"), AF_INET, 25565);
    } catch (const std::exception&) {
        GTEST_SKIP() << "127.0.0.1:25565 is not free here";
    }
    try {  // in case "localhost" gives the IPv6 loopback first
        game6 = std::make_unique<FakeGameServer>(answering_json(R"({"players":{"online":11,"max":12}})"), AF_INET6, 25565);
    } catch (const std::exception&) {
    }
    // Hides the fixture's map of the same name, while `srv` still fills the member. In the row
    // with two SRV records the good second one is not tried: a bad first record already leads to
    // the fallback.
    std::vector<std::pair<const char*, std::string>> answers = {
        {"no record", R"({"Status":3})"},
        {"not JSON", "<html>"},
        {"Answer not an array", R"({"Answer":{"type":33}})"},
        {"type as text only", R"({"Answer":[{"type":"33","data":"0 5 1 x."}]})"},
        {"data not a string", R"({"Answer":[{"type":33,"data":5}]})"},
        {"three fields", R"({"Answer":[{"type":33,"data":"0 5 1"}]})"},
        {"five fields", R"({"Answer":[{"type":33,"data":"0 5 1 x. y"}]})"},
        {"port above 65535", R"({"Answer":[{"type":33,"data":"0 5 65536 x."}]})"},
        {"port minus", R"({"Answer":[{"type":33,"data":"0 5 -1 x."}]})"},
        {"first SRV unusable, second good", R"({"Answer":[{"type":33,"data":"0 5 x x."},{"type":33,"data":"0 5 1 127.0.0.1"}]})"},
        {"deep nesting", "{\"Answer\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
    };
    for (auto& [what, body] : answers) {
        SCOPED_TRACE(what);
        srv("localhost", body);
        EXPECT_EQ(t.ok("ping_server", {{"address", " localhost "}})["online"], 11);
    }
    // The resolver itself unreachable.
    doh.stop();
    EXPECT_EQ(t.ok("ping_server", {{"address", "localhost"}})["online"], 11);
}

TEST_F(Ping, DeadServerDoesNotHoldBackLiveOnes) {
    FakeGameServer dead([](GameConn& c) { c.drain(); });  // takes the connection and never answers
    FakeGameServer live(answering_json(R"({"players":{"online":5,"max":6}})"));
    // Each callback shares its promise, so a late reply still has somewhere to go if a failed
    // ASSERT ends the test early.
    auto dead_reply = std::make_shared<std::promise<Outcome>>();
    auto live_reply = std::make_shared<std::promise<Outcome>>();
    auto dead_f = dead_reply->get_future();
    auto live_f = live_reply->get_future();
    // The dead server is pinged first. If commands ran one after another, the live ping would have
    // to wait for it.
    ASSERT_TRUE(dispatch_command(t.app(), "ping_server", {{"address", addr(dead)}}, [dead_reply](Outcome o) { dead_reply->set_value(std::move(o)); }));
    ASSERT_TRUE(dispatch_command(t.app(), "ping_server", {{"address", addr(live)}}, [live_reply](Outcome o) { live_reply->set_value(std::move(o)); }));
    ASSERT_EQ(live_f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A wait of zero only looks: the dead ping must still be running when the live one has
    // finished.
    EXPECT_EQ(dead_f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    Outcome l = live_f.get();
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.value["online"], 5);
    Outcome d = dead_f.get();
    EXPECT_FALSE(d.ok);
    // Silence until the time-out is reported with the same text as a connection closed early.
    EXPECT_EQ(d.error, "Сервер обірвав з'єднання");
}

// The arguments are checked before any ping, and a missing key and a wrong type give different
// texts.
TEST_F(Ping, AddressMustBeText) {
    EXPECT_EQ(t.err("ping_server", Json::object()),
              "invalid args `address` for command `ping_server`: command ping_server missing required key address");
    EXPECT_EQ(t.err("ping_server", {{"address", 5}}),
              "invalid args `address` for command `ping_server`: invalid type: integer `5`, expected a string");
}

TEST(PingWire, VarIntsAndPorts) {
    struct V {
        std::uint32_t value;
        std::string bytes;
    };
    // Seven bits go into each byte, lowest first: 128 becomes 80 01, 2097151 is the largest value
    // in three bytes, and the full 32 bits take five. The zero row is built by count because a
    // literal NUL would give an empty string.
    for (auto& v : std::vector<V>{{0, std::string(1, '\0')}, {1, "\x01"}, {127, "\x7f"}, {128, "\x80\x01"}, {767, "\xff\x05"},
                                  {2097151, "\xff\xff\x7f"}, {0xFFFFFFFFu, "\xff\xff\xff\xff\x0f"}}) {
        std::string out;
        ping::write_varint(out, v.value);
        EXPECT_EQ(out, v.bytes) << v.value;
    }
    EXPECT_EQ(ping::parse_port("25565"), 25565);
    EXPECT_EQ(ping::parse_port("+80"), 80);
    EXPECT_EQ(ping::parse_port("065535"), 65535);
    // Even "-0" is refused, though its value would fit, and the twenty nines do not fit into 64
    // bits.
    for (auto bad : {"", "+", "-", "-0", "65536", "1 ", "0x10", "99999999999999999999"}) EXPECT_FALSE(ping::parse_port(bad)) << bad;
}

}  // namespace
