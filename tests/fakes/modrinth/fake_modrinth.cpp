/*
 * Answers Modrinth API calls and file downloads on a loopback port from tables that a test fills
 * in memory. Each handler first goes through apply_fault, which records the request and may delay
 * it, hold it or replace its answer; otherwise the handler looks the data up and sends it as JSON
 * or raw bytes. Tables, faults, the request log and the hold state are shared between the test and
 * the server's threads under one mutex. That mutex is not recursive, so code holding it must not
 * call another method that locks. A test calls use() to point the launcher at the server.
 */
#include "fakes/modrinth/fake_modrinth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>

#include "net/endpoints.hpp"
#include "support/crypto.hpp"
#include "support/text.hpp"
#include "support/fake_server.hpp"

namespace dalvo::test {

namespace {

// Ports are stored in network byte order, hence ntohs. Other address families give -1, which
// equals no real port, so drop_connection passes over them.
int port_of(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// A JSON list padded with blanks to `bytes`, gzip-compressed (a few kilobytes per MiB).
std::string gzip_padding(std::size_t bytes) {
    // `bytes` must be at least 2 for both brackets to fit, and must fit zlib's 32-bit input
    // counter.
    std::string plain(bytes, ' ');
    plain.front() = '[';
    plain.back() = ']';
    z_stream z{};
    // A window size of 15 plus 16 makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can consume all
    // input without a loop. The string is then cut to the bytes really written.
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Ends the server side of one connection (found by its two ports) before any answer is written.
void drop_connection(int server_port, int remote_port) {
    // The limit may be unknown (negative) or huge, and the scan makes a system call per
    // descriptor, so it is capped.
    long max = sysconf(_SC_OPEN_MAX);
    if (max <= 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) {
        sockaddr_storage a{};
        socklen_t l = sizeof a;
        // Descriptors that are closed or not sockets fail here and are skipped. Requiring the
        // server's port as the local one also spares the client's end when it lives in this
        // process, since its two ports are the other way round.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0 || port_of(a) != server_port) continue;
        sockaddr_storage b{};
        l = sizeof b;
        // The listening socket shares the local port but has no peer, so getpeername fails and it
        // stays open.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&b), &l) != 0 || port_of(b) != remote_port) continue;
        // shutdown rather than close: the descriptor still belongs to the server library, and
        // closing it here would free its number for reuse while the library still holds it.
        shutdown(fd, SHUT_RDWR);
    }
}

// Reads a query parameter that holds a JSON list, such as loaders=["fabric"]. A missing parameter,
// bad JSON and a non-list all give an empty result, so callers that must tell "absent" from
// "empty" ask has_param themselves.
std::vector<std::string> json_list_param(const httplib::Request& req, const char* key) {
    std::vector<std::string> out;
    if (!req.has_param(key)) return out;
    auto v = parse_lenient(req.get_param_value(key));
    if (v && v->is_array())
        for (auto& e : *v)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// An empty `want` matches nothing, so a caller that means "no filter" has to skip the call.
bool intersects(const Json& have, const std::vector<std::string>& want) {
    if (!have.is_array()) return false;
    for (auto& h : have)
        for (auto& w : want)
            if (h.is_string() && h.get<std::string>() == w) return true;
    return false;
}

// The charset parameter keeps the server from compressing answers (brotli at its highest quality costs
// far more time than the launcher's own work on them).
void send_json(httplib::Response& res, const Json& j) { res.set_content(j.dump(), "application/json; charset=utf-8"); }

}  // namespace

FakeModrinth::FakeModrinth(bool tls) : tls_(tls) {
    signal(SIGPIPE, SIG_IGN);  // a dropped connection must not end the test process
    if (tls) {
        const auto& ca = TestCa::get();
        server_ = std::make_unique<httplib::SSLServer>(ca.server_cert.c_str(), ca.server_key.c_str());
        net::set_ca_file(ca.ca_cert);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // connections() counts client ports, so a server that closed connections after a few requests
    // would inflate that figure.
    server_->set_keep_alive_max_count(100000);
    // Answers go out at once (no wait for the client's delayed acknowledgement between head and body),
    // and enough threads serve a download engine's parallel connections beside the API connection.
    server_->set_tcp_nodelay(true);
    // A connection occupies a worker while it is served, and a held request blocks one until it is
    // released. The library takes ownership of the pool.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    routes();
    // Binding before the thread starts makes the port known at once, so url() is valid when the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to two seconds (400 × 5 ms) for the accept loop, then goes on either way.
    for (int i = 0; i < 400 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FakeModrinth::~FakeModrinth() {
    // Must come first: a handler still waiting in apply_fault would keep its worker busy, and the
    // join below would not return.
    release_held();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Returns once at least one request is parked in a hold fault, or false after two minutes. A test
// can then act while it knows a request is in flight.
bool FakeModrinth::wait_held() {
    std::unique_lock<std::mutex> g(mutex_);
    return held_cv_.wait_for(g, std::chrono::seconds(120), [&] { return held_ > 0; });
}

// The release lasts: later requests that meet a hold fault pass straight through until
// hold_again() is called.
void FakeModrinth::release_held() {
    std::lock_guard<std::mutex> g(mutex_);
    released_ = true;
    held_cv_.notify_all();
}

void FakeModrinth::hold_again() {
    std::lock_guard<std::mutex> g(mutex_);
    released_ = false;
}

// The routes below start with /v2 to match this prefix, while file addresses are built from url()
// without it.
void FakeModrinth::use() { net::set_endpoint("modrinth_api", url() + "/v2"); }

std::string FakeModrinth::url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

void FakeModrinth::add_project(const Json& project) {
    std::lock_guard<std::mutex> g(mutex_);
    projects_.push_back(project);
}

void FakeModrinth::add_version(const Json& version) {
    std::lock_guard<std::mutex> g(mutex_);
    versions_.push_back(version);
    // The version is stored even when it has no usable files; it just can't be found by hash then.
    auto files = version.find("files");
    if (files == version.end() || !files->is_array()) return;
    for (auto& f : *files) {
        if (!f.is_object() || !f.contains("hashes") || !f["hashes"].is_object()) continue;
        auto sha1 = f["hashes"].find("sha1");
        // The table keeps a position in versions_, not a pointer, so growth of the list does no
        // harm. This relies on versions_ being only appended to.
        if (sha1 != f["hashes"].end() && sha1->is_string()) by_sha1_.emplace(sha1->get<std::string>(), versions_.size() - 1);
    }
}

// Stores the bytes and returns the entry for a version's "files" list. It is not tied to a version
// yet: the caller puts it into one and passes that to add_version, which makes it findable by
// sha1.
Json FakeModrinth::add_file(const std::string& name, const std::string& bytes, bool primary) {
    std::lock_guard<std::mutex> g(mutex_);
    // The key holds the plain name although the address is encoded, because the server matches
    // routes against the decoded path.
    files_["files/" + name] = bytes;
    return Json{{"hashes", {{"sha1", sha1_hex(bytes)}, {"sha512", sha256_hex(bytes)}}},
                {"url", url() + "/files/" + url_encode(name)},
                {"filename", name},
                {"primary", primary},
                {"size", bytes.size()}};
}

void FakeModrinth::set_search_answer(const Json& answer) {
    std::lock_guard<std::mutex> g(mutex_);
    search_answer_ = answer;
}

void FakeModrinth::set_fault(const std::string& route, Fault f) {
    std::lock_guard<std::mutex> g(mutex_);
    faults_[route] = f;
}

void FakeModrinth::clear_faults() {
    std::lock_guard<std::mutex> g(mutex_);
    faults_.clear();
}

// add_project, add_version and set_search_answer lock for themselves, so this method takes the
// mutex only around the file block, and the block's scope frees it before the search answer is
// set.
void FakeModrinth::load_table(const Json& table) {
    if (auto it = table.find("projects"); it != table.end() && it->is_array())
        for (auto& p : *it) add_project(p);
    if (auto it = table.find("versions"); it != table.end() && it->is_array())
        for (auto& v : *it) add_version(v);
    if (auto it = table.find("files"); it != table.end() && it->is_object()) {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto f = it->begin(); f != it->end(); ++f)
            if (f->is_string()) files_["files/" + f.key()] = f->get<std::string>();
    }
    if (auto it = table.find("search"); it != table.end()) set_search_answer(*it);
}

// Returns a copy, so a test can walk the list while server threads keep adding to it.
std::vector<FakeModrinth::Request> FakeModrinth::requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return seen_;
}

// `route` is the short name a handler gives to apply_fault, such as "project_versions", not the
// path of the request.
std::vector<FakeModrinth::Request> FakeModrinth::requests(const std::string& route) const {
    std::vector<Request> out;
    for (auto& r : requests())
        if (r.route == route) out.push_back(r);
    return out;
}

std::size_t FakeModrinth::count(const std::string& route) const { return requests(route).size(); }

// Counts distinct client ports, as a reused connection keeps its port: ten requests from two ports
// count as two.
std::size_t FakeModrinth::connections() const {
    std::set<int> ports;
    for (auto& r : requests()) ports.insert(r.remote_port);
    return ports.size();
}

void FakeModrinth::clear_requests() {
    std::lock_guard<std::mutex> g(mutex_);
    seen_.clear();
}

void FakeModrinth::record(const std::string& route, const httplib::Request& req) {
    std::lock_guard<std::mutex> g(mutex_);
    seen_.push_back({req.method, route, req.target, req.body, req.get_header_value("User-Agent"), req.remote_port});
}

// Returns true when the answer is already settled and the handler must stop. Delay and hold come
// first and can be combined with one of the others; of the rest, the first one set in the order
// below wins. A fault with only a delay or hold ends in false, and the normal answer follows.
bool FakeModrinth::apply_fault(const std::string& route, const httplib::Request& req, httplib::Response& res) {
    // Recorded before any wait or failure, so requests() also shows requests that are held or
    // dropped.
    record(route, req);
    Fault f;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = faults_.find(route);
        // `times` counts down to 0, after which the fault is spent. A negative value is never
        // lowered, so such a fault lasts until it is replaced or cleared.
        if (it == faults_.end() || it->second.times == 0) return false;
        // Working on a copy lets the lock go before the sleep, which would otherwise stall the
        // other routes and the test.
        f = it->second;
        if (it->second.times > 0) --it->second.times;
    }
    if (f.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
    if (f.hold) {
        std::unique_lock<std::mutex> g(mutex_);
        // Count and notify happen under the lock so that wait_held() can't miss them. The wait
        // then gives the mutex up, which lets release_held() take it.
        ++held_;
        held_cv_.notify_all();
        held_cv_.wait(g, [&] { return released_; });
        --held_;
    }
    if (f.close) {
        drop_connection(port_, req.remote_port);
        // The client sees only the ended connection; the status just completes the handler's
        // answer, whose write fails.
        res.status = 500;
        return true;
    }
    if (f.cut_body) {
        // Announces 1000 bytes, sends 500 on the first call and gives up on the second, so the
        // client gets a good status and then loses the body halfway.
        res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            std::string half(500, ' ');
            half[0] = '[';
            sink.write(half.data(), half.size());
            return true;
        });
        return true;
    }
    if (f.gzip_mib > 0) {
        res.set_header("Content-Encoding", "gzip");
        // The shift by 20 turns MiB into bytes: 3 becomes 3145728.
        res.set_content(gzip_padding(std::size_t(f.gzip_mib) << 20), "application/json");
        return true;
    }
    if (f.plain_mib > 0) {
        std::string plain(std::size_t(f.plain_mib) << 20, ' ');
        plain.front() = '[';
        plain.back() = ']';
        res.set_content(plain, "application/json");
        return true;
    }
    if (f.status) {
        res.status = f.status;
        send_json(res, Json{{"error", "fake"}, {"description", "fake failure"}});
        return true;
    }
    if (f.not_json) {
        res.set_content("<html>not json</html>", "text/html");
        return true;
    }
    return false;
}

// Accepts an id or a slug, as the project routes do, and returns JSON null when neither matches.
Json FakeModrinth::find_project(const std::string& key) const {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& p : projects_)
        if (p.value("id", "") == key || p.value("slug", "") == key) return p;
    return nullptr;
}

// Keeps the order in which versions were added, which the update route depends on for its choice.
std::vector<Json> FakeModrinth::versions_of(const std::string& project_id) const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Json> out;
    for (auto& v : versions_)
        if (v.value("project_id", "") == project_id) out.push_back(v);
    return out;
}

Json FakeModrinth::version_with_hash(const std::string& sha1) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = by_sha1_.find(sha1);
    return it == by_sha1_.end() ? Json(nullptr) : versions_[it->second];
}

void FakeModrinth::routes() {
    auto& s = *server_;
    s.Get("/v2/search", [this](const httplib::Request& req, httplib::Response& res) {
        if (apply_fault("search", req, res)) return;
        std::lock_guard<std::mutex> g(mutex_);
        send_json(res, search_answer_);
    });
    // `[^/]+` stops at a slash, so this path and the plain project path below can't match each
    // other's requests.
    s.Get(R"(/v2/project/([^/]+)/version)", [this](const httplib::Request& req, httplib::Response& res) {
        if (apply_fault("project_versions", req, res)) return;
        Json p = find_project(req.matches[1]);
        if (p.is_null()) {
            res.status = 404;
            return;
        }
        auto games = json_list_param(req, "game_versions");
        auto loaders = json_list_param(req, "loaders");
        Json out = Json::array();
        for (auto& v : versions_of(p.value("id", ""))) {
            // A filter applies only when its parameter was sent. One that was sent but is empty or
            // unreadable rejects all versions.
            if (req.has_param("game_versions") && !intersects(v.value("game_versions", Json::array()), games)) continue;
            if (req.has_param("loaders") && !intersects(v.value("loaders", Json::array()), loaders)) continue;
            out.push_back(v);
        }
        send_json(res, out);
    });
    s.Get(R"(/v2/project/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (apply_fault("project", req, res)) return;
        Json p = find_project(req.matches[1]);
        if (p.is_null()) res.status = 404;
        else send_json(res, p);
    });
    s.Get(R"(/v2/version/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (apply_fault("version", req, res)) return;
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& v : versions_)
            if (v.value("id", "") == req.matches[1].str()) {
                send_json(res, v);
                return;
            }
        res.status = 404;
    });
    s.Get("/v2/projects", [this](const httplib::Request& req, httplib::Response& res) {
        if (apply_fault("projects", req, res)) return;
        auto ids = json_list_param(req, "ids");
        Json out = Json::array();
        std::lock_guard<std::mutex> g(mutex_);
        // Going through projects_ on the outside, with the break, lists a project once even if its
        // id is asked for twice. Unknown ids are left out, and slugs don't count here.
        for (auto& p : projects_)
            for (auto& id : ids)
                if (p.value("id", "") == id) {
                    out.push_back(p);
                    break;
                }
        send_json(res, out);
    });
    s.Post("/v2/version_files", [this](const httplib::Request& req, httplib::Response& res) {
        if (apply_fault("version_files", req, res)) return;
        auto body = parse_lenient(req.body);
        Json out = Json::object();
        // The answer maps each known hash to its version. Unknown hashes have no key, and a body
        // without "hashes" gets an empty object, not an error.
        if (body && body->contains("hashes"))
            for (auto& h : (*body)["hashes"]) {
                if (!h.is_string()) continue;
                Json v = version_with_hash(h.get<std::string>());
                if (!v.is_null()) out[h.get<std::string>()] = v;
            }
        send_json(res, out);
    });
    s.Post("/v2/version_files/update", [this](const httplib::Request& req, httplib::Response& res) {
        if (apply_fault("version_files_update", req, res)) return;
        auto body = parse_lenient(req.body);
        Json out = Json::object();
        if (!body || !body->is_object()) {
            res.status = 400;
            return;
        }
        std::vector<std::string> loaders, games;
        for (auto& l : body->value("loaders", Json::array()))
            if (l.is_string()) loaders.push_back(l);
        for (auto& l : body->value("game_versions", Json::array()))
            if (l.is_string()) games.push_back(l);
        for (auto& h : body->value("hashes", Json::array())) {
            if (!h.is_string()) continue;
            Json v = version_with_hash(h.get<std::string>());
            if (v.is_null()) continue;
            // The first version of the same project that fits both lists wins, so a test adds the
            // newest version first. The file's own version can be the answer. Unlike the project's
            // version list, a missing "loaders" or "game_versions" here matches nothing.
            for (auto& cand : versions_of(v.value("project_id", ""))) {
                if (!intersects(cand.value("loaders", Json::array()), loaders)) continue;
                if (!intersects(cand.value("game_versions", Json::array()), games)) continue;
                out[h.get<std::string>()] = cand;
                break;
            }
        }
        send_json(res, out);
    });
    s.Get(R"(/v2/version_file/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (apply_fault("version_file", req, res)) return;
        Json v = version_with_hash(req.matches[1]);
        if (v.is_null()) res.status = 404;
        else send_json(res, v);
    });
    // Builds a download handler for one route name, which serves both as the fault name and as the
    // key prefix: GET /files/a.jar looks up "files/a.jar". The name is captured by value because
    // the handler outlives this call.
    auto serve = [this](const std::string& route) {
        return [this, route](const httplib::Request& req, httplib::Response& res) {
            if (apply_fault(route, req, res)) return;
            std::string key = route + "/" + req.matches[1].str();
            std::lock_guard<std::mutex> g(mutex_);
            auto it = files_.find(key);
            if (it == files_.end()) res.status = 404;
            else res.set_content(it->second, "application/octet-stream");
        };
    };
    s.Get(R"(/files/(.+))", serve("files"));
    s.Get(R"(/icons/(.+))", serve("icons"));
}

}  // namespace dalvo::test
