/*
 * Signs the player in to the friends service and carries the page's calls, picture uploads and
 * live stream to it. The session token is the shared state: kept in Social under a mutex, copied
 * to the credential store, and fetched through require_social_session before each call, upload or
 * stream. Starting a stream or signing out raises a generation number and stops the streams opened
 * before. Server replies become either JSON for the page or an error text in check_social_reply.
 */
#include "social/social.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "admin/admin.hpp"
#include "dalvo/services.hpp"
#include "lib/dispatch.hpp"
#include "net/capped.hpp"
#include "support/text.hpp"

namespace dalvo::social {

namespace {

constexpr const char* kNeedLogin = "Потрібен вхід";
constexpr const char* kNoService = "Немає зв'язку з сервером друзів";

// Zero means that no limit was set. Atomic, because it may be set while another thread is building
// a client.
std::atomic<long> g_idle_limit{0};

net::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Turns a transport error into a command failure with the transport's own words; social_call shows
// one fixed text instead.
net::HttpResponse send_or_fail(const net::HttpClient& client, net::HttpRequest req) {
    try {
        return net::send_capped(client, std::move(req));
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
}

void keep_token(Social& s, std::optional<std::string> token) {
    std::lock_guard<std::mutex> g(s.token_mutex);
    s.token = std::move(token);
}

Json social_login(App& app) {
    admin::ProofTexts texts{"Друзі доступні для ліцензійних акаунтів Microsoft", kNoService,
                            "Mojang не підтвердив вхід — перезайди в акаунт Microsoft", check_social_reply};
    // The account is checked before anything is sent.
    accounts::LaunchSession session = accounts::resolve_session(app);
    if (session.user_type != "msa") fail(texts.wrong_account);
    auto client = social_client();
    // Proves the game account against a challenge from the service. The name and server id it
    // yields are then exchanged for a session token.
    auto who = admin::prove_game_identity(app, client, maker::site_social_api() + "/challenge", texts);
    auto r = send_or_fail(client, net::json_request(maker::site_social_api() + "/session",
                                                    Json{{"name", who.name}, {"serverId", who.server_id}}));
    Json reply = check_social_reply(r);
    std::string token = maker::need_string(reply, "token");
    // Saving is optional: when the store is absent or refuses, the sign-in still succeeds and the
    // token lasts as long as the process.
    if (auto entry = social_session_entry()) {
        try {
            entry->set_password(token);
        } catch (...) {
        }
    }
    keep_token(app.get<Social>(), token);
    // The page never sees the session token.
    reply.erase("token");
    return reply;
}

Json social_call(App& app, const std::string& method, const std::string& path, const Json& body) {
    // The path comes from the page, so it is checked before it is joined to the address that will
    // receive the token.
    if (!social_path_ok(path)) fail("Bad path");
    std::string token = require_social_session(app.get<Social>());
    auto client = social_client();
    std::string url = maker::site_social_api() + path;
    net::HttpRequest req;
    if (method == "GET") {
        req = net::get_request(url, bearer(token));
    } else {
        // Any method other than "GET" is sent as a JSON request, with {} when the page gave no
        // body.
        req = net::json_request(url, body.is_null() ? Json::object() : body, bearer(token));
    }
    net::HttpResponse r;
    try {
        r = net::send_capped(client, std::move(req));
    } catch (const net::TransportError&) {
        fail(kNoService);
    }
    return check_social_reply(r);
}

// The picture's bytes; a file over the limit fails after reading one byte more than it.
std::string read_picture(const fs::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) fail(std::error_code(errno, std::system_category()).message());
    // The extra byte tells a full-sized file from a larger one: a file of exactly kMaxUpload bytes
    // leaves it unused and passes, a longer one fills it and is refused without being read to the
    // end.
    std::string bytes(kMaxUpload + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        // fread may return less than asked, so reading goes on until it gives nothing, which means
        // the end or an error; ferror tells which.
        std::size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, f);
        if (n == 0) break;
        got += n;
    }
    bool error = std::ferror(f);
    // Saved before fclose, which may change errno.
    int err = errno;
    std::fclose(f);
    if (error) fail(std::error_code(err, std::system_category()).message());
    if (got > kMaxUpload) fail("Картинка завелика — до 3 МБ");
    bytes.resize(got);
    return bytes;
}

Json social_upload(App& app) {
    DialogRequest d;
    d.kind = DialogRequest::Kind::OpenFile;
    d.title = "Картинка для друга";
    d.filters.push_back({"Картинки", {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif"}});
    auto picked = app.shell().dialog(d);
    // Closing the dialog without a choice is not an error; the page gets null.
    if (!picked) return nullptr;
    std::string bytes = read_picture(*picked);
    std::string token = require_social_session(app.get<Social>());
    auto client = social_client();
    net::HttpRequest req;
    req.method = "POST";
    req.url = maker::site_social_api() + "/upload";
    req.headers = bearer(token);
    req.headers.emplace_back("Content-Type", "application/octet-stream");
    req.body = std::move(bytes);
    Json reply = check_social_reply(send_or_fail(client, std::move(req)));
    if (reply.is_object())
        if (auto image = get_string(reply, "image")) return *image;
    return nullptr;
}

Json social_logout(App& app) {
    auto& s = app.get<Social>();
    // The token in memory goes first, then the open streams are stopped, then the stored copy is
    // deleted. A store that fails does not turn the sign-out into an error.
    keep_token(s, std::nullopt);
    next_generation(s);
    if (auto entry = social_session_entry()) {
        try {
            entry->delete_credential();
        } catch (...) {
        }
    }
    return nullptr;
}

Json social_connect(App& app) {
    auto& s = app.get<Social>();
    // Comes before next_generation, so a call without a session fails while a running stream is
    // still untouched.
    std::string token = require_social_session(s);
    std::uint64_t generation = next_generation(s);
    auto stop = std::make_shared<StreamStop>();
    {
        std::lock_guard<std::mutex> g(s.streams_mutex);
        // Listed before the job starts, so a sign-out right after this can already stop it. The
        // list holds weak references; the job owns the stop flag and lets it go when it ends.
        s.streams.push_back(stop);
    }
    app.spawn([&app, token, generation, stop] { run_social_stream(app, token, generation, stop); });
    return nullptr;
}

}  // namespace

net::HttpClient social_client(bool stream) {
    net::HttpOptions o;
    o.user_agent = net::kUserAgent;
    o.connect_timeout_ms = 10000;
    // A redirect comes back as a plain reply, so the token is not carried on to another address.
    o.follow_redirects = false;
    if (stream) {
        // A stream may be silent for long, so no read timeout is set here; TCP keepalive notices a
        // dead connection instead.
        o.tcp_keepalive = true;
    } else {
        long limit = g_idle_limit.load();
        // A limit of 5 gives 5 seconds; zero or a negative one gives 30.
        o.read_timeout_s = limit > 0 ? limit : 30;
    }
    return net::HttpClient(std::move(o));
}

void set_request_idle_limit(long seconds) { g_idle_limit = seconds; }

// Null when the store cannot be opened, so callers need one test and no handler of their own for
// that.
std::unique_ptr<platform::Credential> social_session_entry() {
    try {
        return platform::open_credential("social-session");
    } catch (...) {
        return nullptr;
    }
}

std::string require_social_session(Social& s) {
    {
        // The lock ends with this block. keep_token below takes the same mutex and would block for
        // ever if it were still held.
        std::lock_guard<std::mutex> g(s.token_mutex);
        if (s.token) return *s.token;
    }
    auto entry = social_session_entry();
    if (!entry) fail(kNeedLogin);
    std::string token;
    try {
        // A missing or unreadable entry means the same to the user: sign in first. A token found
        // here is then kept in memory, and later calls skip the store.
        token = entry->get_password();
    } catch (...) {
        fail(kNeedLogin);
    }
    keep_token(s, token);
    return token;
}

// The body is read even for a failed status, because the server's own error text comes first; then
// 401, then the general text. fail throws, so no return follows it.
Json check_social_reply(const net::HttpResponse& r) {
    Json body = maker::body_json(r);
    if (r.ok()) return body;
    if (auto e = maker::error_member(body)) fail(*e);
    if (r.status == 401) fail("Сесія закінчилась — увійди в друзів ще раз");
    fail("Сервер друзів не відповів");
}

bool social_path_ok(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    // Refused anywhere, even inside a name such as "/a..b". "/chat?id=5" passes all the tests.
    if (path.find("..") != std::string_view::npos) return false;
    // An encoded dot could still climb out once the server decodes it; "\" is read as "/" by some
    // servers; a fragment, white space or a control character would change what the address says.
    if (to_lower_ascii(path).find("%2e") != std::string::npos) return false;
    // Must come before to_u32, which needs valid text to give true code points for the loop below.
    if (!is_valid_utf8(path)) return false;
    for (char32_t ch : to_u32(path))
        if (ch < 0x20 || (ch >= 0x7f && ch <= 0x9f) || ch == '\\' || ch == '#' || is_whitespace(ch)) return false;
    return true;
}

// Makes earlier streams out of date and stops them. The two mutexes are taken one after the other,
// not together, and neither is held while raise() runs, so a stream that ends may take them
// itself.
std::uint64_t next_generation(Social& s) {
    std::uint64_t g;
    {
        std::lock_guard<std::mutex> l(s.generation_mutex);
        g = ++s.generation;
    }
    std::vector<std::weak_ptr<StreamStop>> streams;
    {
        std::lock_guard<std::mutex> l(s.streams_mutex);
        // Empties the shared list in one step: a stream added after this belongs to a later call
        // and is not stopped here.
        streams.swap(s.streams);
    }
    for (auto& w : streams)
        if (auto stop = w.lock()) stop->raise();
    return g;
}

void register_social_commands(CommandTable& t) {
    t.add({"social_login", Mode::Async, {}, [](Call& c) { return social_login(c.app); }});
    t.add({"social_call", Mode::Async, {arg("method"), arg("path"), opt("body", Kind::Any)}, [](Call& c) {
               return social_call(c.app, c.args.text("method"), c.args.text("path"), c.args.json("body"));
           }});
    t.add({"social_upload", Mode::Async, {}, [](Call& c) { return social_upload(c.app); }});
    t.add({"social_logout", Mode::Sync, {}, [](Call& c) { return social_logout(c.app); }});
    // Sync is enough here, as the connection runs in the spawned job; the commands that wait for
    // the network or a dialog are Async.
    t.add({"social_connect", Mode::Sync, {}, [](Call& c) { return social_connect(c.app); }});
}

}  // namespace dalvo::social
