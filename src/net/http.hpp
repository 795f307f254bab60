#pragma once
// HTTP client on libcurl. A client holds its settings and one connection cache; every request is
// blocking and fails with dalvo::Error carrying the transport's text.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace dalvo::net {

inline constexpr const char* kUserAgent = "DalvoLauncher/2.0";

struct HttpOptions {
    std::optional<std::string> user_agent;  // none: no user-agent header at all
    long total_timeout_ms = 0;              // 0: none
    long connect_timeout_ms = 0;            // 0: libcurl's default
    long read_timeout_s = 0;                // no byte for this long ends the request; 0: none
    bool follow_redirects = true;
    bool tcp_keepalive = false;             // probe an idle connection, so that a dead peer ends the transfer
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct MultipartPart {
    std::string name;
    std::string data;
    std::string filename;      // empty: a plain field
    std::string content_type;  // empty: none given
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::vector<MultipartPart> multipart;          // when not empty, sent as multipart/form-data
    const std::atomic<bool>* cancel = nullptr;     // set: the transfer stops and fails with "__cancelled"
    // When set, the body is handed over piece by piece instead of being kept; return false to stop.
    std::function<bool(const char*, std::size_t)> on_data;
    // When set, called once the final answer's head is complete (not for redirects that are followed),
    // with its status; return false to stop there. send() then returns the response without a body.
    std::function<bool(int status)> on_head;
};

struct HttpResponse {
    int status = 0;
    Headers headers;  // names in lower case
    std::string body;
    std::string url;  // the final address after redirects
    std::optional<std::string> header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

// Transport failures (no connection, time-out, TLS) as opposed to HTTP statuses.
struct TransportError : std::runtime_error {
    explicit TransportError(std::string text, bool timeout = false) : std::runtime_error(std::move(text)), timed_out(timeout) {}
    bool timed_out;
};

class HttpClient {
public:
    explicit HttpClient(HttpOptions options);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    // Throws TransportError on transport failure; any HTTP status is a response.
    HttpResponse send(const HttpRequest& req) const;

    HttpResponse get(const std::string& url, const Headers& headers = {}) const;
    HttpResponse post_json(const std::string& url, const Json& body, const Headers& headers = {}) const;
    HttpResponse post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                           const Headers& headers = {}) const;

    const HttpOptions& options() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Puts a client's settings (address, user agent, time-outs, redirects, trusted CA) on a libcurl easy
// handle; shared by the blocking client and the download engine's multi transfers.
void configure_easy(void* curl_easy, const HttpOptions& o, const std::string& url, char* errbuf);

// The common client of the program: user agent "DalvoLauncher/2.0", 20 s total time-out.
HttpClient http_client();

// application/x-www-form-urlencoded body of the fields in their order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace dalvo::net
