#pragma once
// A real HTTP or HTTPS server on 127.0.0.1 for tests, with a record of the requests it saw.
#include <atomic>
#include <condition_variable>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dalvo::test {

struct SeenRequest {
    std::string method;
    std::string path;  // with the query
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const;
};

// Answers GET `pattern` with an endless body (1 MiB pieces, 1 GiB at most); `sent` counts the bytes of the
// latest answer, so a test can tell where the reader cut it.
void serve_endless(httplib::Server& server, const std::string& pattern, std::atomic<std::uint64_t>& sent);

// Answers GET `pattern` with `body` in two parts: the first half at once, the rest once the test releases it
// (with `finish` false the answer then ends cut short instead, as a connection dropped part-way).
class HeldBody {
public:
    HeldBody(httplib::Server& server, const std::string& pattern, std::string body, bool finish = true);
    ~HeldBody() { release(); }
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;
    const std::string& body() const { return state_->body; }
    // Waits (generously) until an answer has sent its first half.
    bool wait_held();
    // Lets every held answer (and every later one) go on; hold() holds the next ones again.
    void release();
    void hold();

private:
    struct State {
        std::string body;
        bool finish;
        std::mutex m;
        std::condition_variable cv;
        bool held = false, released = false;
    };
    std::shared_ptr<State> state_;
};

class FakeServer {
public:
    // tls: serve HTTPS with a certificate of the throwaway test CA, which the client is told to trust.
    explicit FakeServer(bool tls = false);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Starts listening on a free port (handlers may be added before or after).
    void start();
    void stop();
    std::string url() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    int port() const { return port_; }
    std::vector<SeenRequest> requests() const;
    std::size_t count(const std::string& path_prefix) const;
    void clear_requests();

private:
    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

// The throwaway certificate authority of this test process, made on first use.
struct TestCa {
    std::string ca_cert;      // PEM file paths
    std::string server_cert;
    std::string server_key;
    static const TestCa& get();
};

}  // namespace dalvo::test
