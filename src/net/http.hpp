#pragma once
// HTTP client on libcurl. A client holds its settings and one connection cache; every request is
// blocking and fails with dalvo::Error carrying the transport's text.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace dalvo::net {

inline constexpr const char* kUserAgent = "DalvoLauncher/2.0";

// The most a reply body may hold in memory; a longer one fails the request with the text of
// body_too_large_error. Streamed bodies (HttpRequest::on_data) are not kept and have no such bound.
inline constexpr std::uint64_t kMaxReplyBytes = 16u << 20;   // metadata, sign-in and service replies
inline constexpr std::uint64_t kMaxPictureBytes = 1u << 20;  // skins and capes
inline constexpr std::uint64_t kMaxJarBytes = 256u << 20;    // installers and jars without a declared size

struct HttpOptions {
    std::optional<std::string> user_agent;  // none: no user-agent header at all
    long total_timeout_ms = 0;              // 0: none
    long connect_timeout_ms = 0;            // 0: libcurl's default
    long read_timeout_s = 0;                // no byte for this long since the last one ends the request; 0: none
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

struct HttpResponse;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::vector<MultipartPart> multipart;          // when not empty, sent as multipart/form-data
    const std::atomic<bool>* cancel = nullptr;     // set: the transfer stops and fails with "__cancelled"
    // When set, the body is handed over piece by piece instead of being kept; return false to stop.
    std::function<bool(const char*, std::size_t)> on_data;
    std::uint64_t max_body = kMaxReplyBytes;  // for a kept body
    // When set, called once with the final status and headers before the first piece of the body
    // (not at all for an empty body); return false to stop.
    std::function<bool(const HttpResponse&)> on_head;
    // When set, called once the final answer's head is complete (not for redirects that are followed),
    // with its status; return false to stop there. send() then returns the response without a body.
    std::function<bool(int status)> on_status;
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
    explicit TransportError(std::string text, bool timeout = false, bool head = false, bool large = false)
        : std::runtime_error(std::move(text)), timed_out(timeout), head_received(head), too_large(large) {}
    bool timed_out;
    bool head_received;  // the final answer's head had arrived: the failure came while reading its body
    bool too_large;      // the body (as announced, or unpacked so far) passed the request's bound
};

class HttpClient {
public:
    explicit HttpClient(HttpOptions options);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    // Throws TransportError on transport failure; any HTTP status is a response.
    HttpResponse send(const HttpRequest& req) const;

    HttpResponse get(const std::string& url, const Headers& headers = {}, std::uint64_t max_body = kMaxReplyBytes) const;
    HttpResponse post_json(const std::string& url, const Json& body, const Headers& headers = {}) const;
    HttpResponse post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                           const Headers& headers = {}) const;

    const HttpOptions& options() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Watches one transfer on a libcurl easy handle: it is stopped when nothing arrived or left for
// idle_limit_s seconds since the last byte (0: never), or when the cancel flag is set. A stopped transfer
// ends with CURLE_ABORTED_BY_CALLBACK; idle_expired tells the two apart.
struct TransferWatch {
    long idle_limit_s = 0;
    const std::atomic<bool>* cancel = nullptr;
    std::int64_t seen_down = -1;
    std::int64_t seen_up = -1;
    std::int64_t last_ms = 0;  // steady clock
    bool idle_expired = false;
};
void watch_transfer(void* curl_easy, TransferWatch& w);
// The transport's text for a transfer that stalled: "Operation timed out: no data for N seconds".
std::string idle_timeout_text(long seconds);

// Puts a client's settings (address, user agent, time-outs, redirects, trusted CA) on a libcurl easy
// handle; shared by the blocking client and the download engine's multi transfers.
void configure_easy(void* curl_easy, const HttpOptions& o, const std::string& url, char* errbuf);

// The common client of the program: user agent "DalvoLauncher/2.0", 20 s total time-out.
HttpClient http_client();
// The common client for requests that carry secrets (passwords, tokens): it follows no redirect, so
// a reply can never send them on to another address.
HttpClient credential_client();

// The failure of a request whose body grew past its bound: "error sending request for url (<url>):
// Maximum file size exceeded" (libcurl's own text when the announced length is too big already).
std::string body_too_large_error(const std::string& url);

// application/x-www-form-urlencoded body of the fields in their order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace dalvo::net
