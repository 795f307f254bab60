/*
 * Runs an httplib server on a background thread and records each routed request under a mutex, so
 * tests can add handlers, point the client at url() and then look at what was asked. The port is
 * chosen in start(), so url() is of use only after it. Two helpers add special answers to such a
 * server: serve_endless sends a huge body, and HeldBody stops half-way until the test lets it go
 * on, with state shared between the test and the server's threads.
 */
#include "support/fake_server.hpp"

#include <chrono>

#include "net/endpoints.hpp"

namespace dalvo::test {

std::string SeenRequest::header(const std::string& name) const {
    // A missing header and an empty one both give "".
    auto it = headers.find(name);  // httplib's header map compares names without regard to case
    return it == headers.end() ? "" : it->second;
}

FakeServer::FakeServer(bool tls) : tls_(tls) {
    if (tls) {
        const auto& ca = TestCa::get();
        server_ = std::make_unique<httplib::SSLServer>(ca.server_cert.c_str(), ca.server_key.c_str());
        // This setting is shared by the whole process and a TempHome resets it, so the TempHome
        // has to be built before a TLS server.
        net::set_ca_file(ca.ca_cert);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Recorded after the handler ran but before the reply is written, so a client that has its answer
    // always finds its request in the record.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::string path = req.path;
        // httplib also puts the fields of a form body into params; only a real query belongs in the path.
        if (!req.params.empty() && req.target.find('?') != std::string::npos) {
            std::string q;
            // Rebuilt from the decoded, key-sorted params, so "/x?b=2&a=1" is recorded as
            // "/x?a=1&b=2".
            for (auto& [k, v] : req.params) q += (q.empty() ? "" : "&") + k + "=" + v;
            path += "?" + q;
        }
        std::lock_guard<std::mutex> g(mutex_);
        seen_.push_back({req.method, path, req.body, req.headers});
    });
    server_->set_keep_alive_max_count(1000);
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::start() {
    // A second start() while running keeps the same port and thread.
    if (thread_.joinable()) return;
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to about a second for the listening loop to run.
    for (int i = 0; i < 200 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Does nothing if not running, so the destructor may follow an explicit stop(). The join also
// waits for running handlers, so a blocked one has to be released first.
void FakeServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string FakeServer::url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

std::vector<SeenRequest> FakeServer::requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return seen_;
}

std::size_t FakeServer::count(const std::string& prefix) const {
    std::lock_guard<std::mutex> g(mutex_);
    std::size_t n = 0;
    // Matches at the start only: "/a" also counts "/ab" and "/a?x=1".
    for (auto& r : seen_)
        if (r.path.rfind(prefix, 0) == 0) ++n;
    return n;
}

void FakeServer::clear_requests() {
    std::lock_guard<std::mutex> g(mutex_);
    seen_.clear();
}

// The counter is captured by reference and must outlive the server's use of this handler.
void serve_endless(httplib::Server& server, const std::string& pattern, std::atomic<std::uint64_t>& sent) {
    server.Get(pattern, [&sent](const httplib::Request&, httplib::Response& res) {
        sent = 0;
        res.set_chunked_content_provider("application/octet-stream", [&sent](std::size_t, httplib::DataSink& sink) {
            static const std::string piece(1 << 20, 'e');
            // The total is checked before each piece, so at most 1024 pieces go out; the answer
            // then ends cut off.
            if (sent >= (1ull << 30) || !sink.write(piece.data(), piece.size())) return false;
            sent += piece.size();
            return true;
        });
    });
}

// The handler keeps its own share of the state, as it stays on the server after this object is
// gone.
HeldBody::HeldBody(httplib::Server& server, const std::string& pattern, std::string body, bool finish)
    : state_(std::make_shared<State>()) {
    state_->body = std::move(body);
    state_->finish = finish;
    server.Get(pattern, [st = state_](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [st](std::size_t off, httplib::DataSink& sink) {
            const std::size_t half = st->body.size() / 2;
            std::unique_lock<std::mutex> g(st->m);
            // Offset 0 marks the first call. A body of 5 bytes sends 2 here and the other 3 after
            // the release.
            if (off == 0) {
                st->held = true;
                st->cv.notify_all();
                return sink.write(st->body.data(), half);
            }
            // Gives up the lock while waiting, so release() can get in. After 120 seconds it goes
            // on as if released.
            st->cv.wait_for(g, std::chrono::seconds(120), [&] { return st->released; });
            if (!st->finish) return false;
            sink.write(st->body.data() + off, st->body.size() - off);
            sink.done();
            return true;
        });
    });
}

bool HeldBody::wait_held() {
    std::unique_lock<std::mutex> g(state_->m);
    return state_->cv.wait_for(g, std::chrono::seconds(120), [&] { return state_->held; });
}

void HeldBody::release() {
    std::lock_guard<std::mutex> g(state_->m);
    state_->released = true;
    state_->cv.notify_all();
}

// Clearing held too makes the next wait_held() wait for a new answer instead of an earlier one.
void HeldBody::hold() {
    std::lock_guard<std::mutex> g(state_->m);
    state_->released = false;
    state_->held = false;
}

}  // namespace dalvo::test
