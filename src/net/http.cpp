/*
 * Sends blocking HTTP requests through libcurl and turns each outcome into a response or a
 * TransportError. The convenience calls build a request and hand it to send, which sets up a fresh
 * easy handle, runs it and frees it before judging the result. While curl runs, C callbacks
 * collect headers and body, consult the caller's hooks and watch for cancellation or a stall; they
 * leave flags behind, since curl's own result code cannot tell these endings apart. Handles of one
 * client share connections, DNS answers and TLS sessions through its Impl. The handle set-up and
 * the watch are separate functions, so that code driving its own curl handles can use them too.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "net/endpoints.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace dalvo::net {

namespace {

// curl_global_init must not run twice at the same time, so call_once makes concurrent first
// clients wait for one initialisation.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one send, reached by the callbacks through curl's user pointer. It lives on send's
// stack and borrows the request and response, which is enough because curl_easy_perform returns
// before send does. The flags record why a callback stopped the transfer.
struct Transfer {
    const HttpRequest* req;
    HttpResponse* resp;
    CURL* easy = nullptr;
    bool follow = true;
    bool stopped_by_reader = false;
    bool too_large = false;
    bool head_seen = false;
};

// Runs for each piece of body. Returning fewer bytes than were offered makes curl end the transfer
// with a write error, so each refusal sets its flag first, and send then knows whether the reader
// was satisfied or the body too long.
size_t on_body(char* ptr, size_t size, size_t nmemb, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t n = size * nmemb;
    // The head hook waits for the first piece of body because redirects and interim answers have
    // been passed by then, so the headers in resp belong to the final answer.
    if (!t->head_seen) {
        t->head_seen = true;
        if (t->req->on_head && !t->req->on_head(*t->resp)) {
            t->stopped_by_reader = true;
            return 0;
        }
    }
    if (t->req->on_data) {
        if (!t->req->on_data(ptr, n)) {
            t->stopped_by_reader = true;
            return 0;
        }
        return n;
    }
    // A body without an announced length (chunked, or compressed on the wire) is checked as it grows.
    if (t->resp->body.size() + n > t->req->max_body) {
        t->too_large = true;
        return 0;
    }
    t->resp->body.append(ptr, n);
    return n;
}

// Runs once for each header line, including the status line and the blank line that closes a
// block. One request may bring several blocks, for example 302 and then 200; only the last one's
// headers remain in resp.
size_t on_header(char* ptr, size_t size, size_t nmemb, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t n = size * nmemb;
    std::string line(ptr, n);
    // The blank line means that the head is complete. Codes below 200 are interim and are not
    // reported. A 302 with a Location is skipped while redirects are followed, whereas a 304
    // without one is a final answer and goes to on_status.
    if ((line == "\r\n" || line == "\n") && t->req->on_status) {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        bool followed = t->follow && code >= 300 && code < 400 && t->resp->header("location");
        if (code >= 200 && !followed && !t->req->on_status(static_cast<int>(code))) {
            t->stopped_by_reader = true;
            return 0;
        }
        return n;
    }
    if (starts_with(line, "HTTP/")) {
        t->resp->headers.clear();  // a new response (after a redirect or 100-continue)
        auto sp = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the number starts after the first blank, and atoi stops at
        // the next one, giving 404.
        if (sp != std::string::npos) t->resp->status = std::atoi(line.c_str() + sp + 1);
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    // "Content-Type: text/html\r\n" is stored as "content-type" and "text/html". Lower-case names
    // are what HttpResponse::header relies on when it compares. Repeated headers stay as separate
    // entries.
    std::string name = to_lower_ascii(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    t->resp->headers.emplace_back(std::move(name), std::move(value));
    return n;
}

// The steady clock does not jump when the system time is set, so a clock change can neither
// trigger nor delay the idle limit.
std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// curl calls this regularly during a transfer, even when no bytes move, which is what lets a
// stalled request be noticed. A non-zero return aborts the transfer. The cancel flag comes first
// so that it works without an idle limit too.
int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* w = static_cast<TransferWatch*>(ud);
    if (w->cancel && w->cancel->load()) return 1;
    if (w->idle_limit_s <= 0) return 0;
    std::int64_t now = steady_ms();
    // Any change in either byte count restarts the idle time. The first call also lands here,
    // since the counts start at -1 and last_ms at 0, so waiting for the connection counts as idle
    // time from that call on.
    if (dlnow != w->seen_down || ulnow != w->seen_up || w->last_ms == 0) {
        w->seen_down = dlnow;
        w->seen_up = ulnow;
        w->last_ms = now;
        return 0;
    }
    // With a limit of 30, the transfer stops at the first call made 30000 ms or more after the
    // last change.
    if (now - w->last_ms >= w->idle_limit_s * 1000) {
        w->idle_expired = true;
        return 1;
    }
    return 0;
}

}  // namespace

// The wanted name is lowered to match the stored ones. When a header occurs more than once, the
// first value is returned.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::string n = to_lower_ascii(name);
    for (auto& [k, v] : headers)
        if (k == n) return v;
    return std::nullopt;
}

// What the requests of one client have in common. It sits behind a pointer, so its address stays
// the same when the HttpClient is moved; curl keeps that address for the lock callbacks.
struct HttpClient::Impl {
    HttpOptions opt;
    CURLSH* share = nullptr;
    std::mutex share_mutex[CURL_LOCK_DATA_LAST];  // one per kind of shared data: curl nests them
    Impl() {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        // curl passes the kind of data being locked, which selects the mutex. Shared and exclusive
        // access are treated alike, as both take the mutex exclusively. The unary plus turns the
        // lambda into the plain function pointer that a variadic C call needs.
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* ud) {
            static_cast<Impl*>(ud)->share_mutex[d].lock();
        });
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* ud) {
            static_cast<Impl*>(ud)->share_mutex[d].unlock();
        });
    }
    // curl refuses to free a share that is still attached to an easy handle, so no send may be
    // running when the client is destroyed.
    ~Impl() { curl_share_cleanup(share); }
};

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->opt = std::move(options);
}
// These are defaulted here because unique_ptr needs the complete Impl to destroy it. A moved-from
// client has no Impl left and may only be destroyed or assigned to.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpOptions& HttpClient::options() const { return impl_->opt; }

// Pointers to local variables are given to curl throughout this method, so everything they refer
// to must stay alive until curl_easy_perform has returned.
HttpResponse HttpClient::send(const HttpRequest& req) const {
    HttpResponse resp;
    Transfer t{&req, &resp};
    CURL* c = curl_easy_init();
    if (!c) throw TransportError("failed to initialise the HTTP client");
    t.easy = c;
    t.follow = impl_->opt.follow_redirects;
    char errbuf[CURL_ERROR_SIZE] = {0};
    const auto& o = impl_->opt;
    configure_easy(c, o, req.url, errbuf);
    curl_easy_setopt(c, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // This bound covers a length announced by the server, so such a reply can be refused before
    // its body is read. on_body covers replies whose length is not known in advance.
    if (!req.on_data) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body));
    TransferWatch watch;
    watch.idle_limit_s = o.read_timeout_s;
    watch.cancel = req.cancel;
    watch_transfer(c, watch);

    struct curl_slist* hdrs = nullptr;
    for (auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
    // A header with nothing after the colon tells curl to leave it out. Without this, curl may
    // send "Expect: 100-continue" with larger bodies and pause for the server's consent.
    hdrs = curl_slist_append(hdrs, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);

    curl_mime* mime = nullptr;
    if (!req.multipart.empty()) {
        mime = curl_mime_init(c);
        for (auto& p : req.multipart) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, p.name.c_str());
            curl_mime_data(part, p.data.data(), p.data.size());
            if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
            if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
        // CURLOPT_MIMEPOST selects POST by itself; the custom request replaces only the verb on
        // the wire.
        if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (req.method == "POST") curl_easy_setopt(c, CURLOPT_POST, 1L);
        else curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        // POST, PUT and PATCH set a body even when it is empty, so that curl sends a length of
        // zero instead of asking its read callback for data. Other methods, such as DELETE, carry
        // a body only if one was given.
        if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
            // curl does not copy these bytes, so req.body must stay unchanged during the transfer.
            // The explicit size lets the body contain NUL bytes.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        }
    }

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The address belongs to the easy handle and is copied into resp.url before the clean-up below
    // invalidates it.
    char* eff = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
    if (eff) resp.url = eff;
    resp.status = static_cast<int>(status);
    if (mime) curl_mime_free(mime);
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(c);

    // The order of these checks matters, as several endings share a curl code. Cancellation wins
    // over an expired idle limit, and a stop asked for by a hook is a normal return with whatever
    // was received so far.
    if (rc != CURLE_OK) {
        if (rc == CURLE_ABORTED_BY_CALLBACK && req.cancel && req.cancel->load()) throw TransportError("__cancelled");
        if ((rc == CURLE_WRITE_ERROR || rc == CURLE_RECV_ERROR) && t.stopped_by_reader) return resp;
        if (t.too_large) throw TransportError(body_too_large_error(req.url), false, false, true);
        if (rc == CURLE_ABORTED_BY_CALLBACK && watch.idle_expired)
            throw TransportError("error sending request for url (" + req.url + "): " + idle_timeout_text(o.read_timeout_s), true);
        // The error buffer usually holds more detail than the generic text for the code, but curl
        // may leave it empty.
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        bool timeout = rc == CURLE_OPERATION_TIMEDOUT;
        // The final answer's head had arrived when a status other than a redirect being followed is known.
        bool head = status >= 200 && !(impl_->opt.follow_redirects && status >= 300 && status < 400);
        throw TransportError("error sending request for url (" + req.url + "): " + text, timeout, head,
                             rc == CURLE_FILESIZE_EXCEEDED);
    }
    return resp;
}

HttpResponse HttpClient::get(const std::string& url, const Headers& headers, std::uint64_t max_body) const {
    HttpRequest r;
    r.url = url;
    r.headers = headers;
    r.max_body = max_body;
    return send(r);
}

// The content type is added after the caller's headers without looking for an existing one, so
// callers should not pass their own.
HttpResponse HttpClient::post_json(const std::string& url, const Json& body, const Headers& headers) const {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = headers;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = compact(body);
    return send(r);
}

HttpResponse HttpClient::post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                                   const Headers& headers) const {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = headers;
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    r.body = form_encode(fields);
    return send(r);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    // The form serialiser of browsers: letters, digits and "*-._" stay, a blank becomes "+", every other
    // byte is percent-encoded ("~" included).
    static const char* hex = "0123456789ABCDEF";
    auto enc = [](const std::string& s, std::string& out) {
        // The unsigned type matters: a byte such as 0xD0 would be negative as a signed char and c
        // >> 4 would then index outside the digits. "a b~" becomes "a+b%7E".
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_')
                out.push_back(static_cast<char>(c));
            else if (c == ' ')
                out.push_back('+');
            else {
                out.push_back('%');
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
    };
    std::string out;
    for (auto& [k, v] : fields) {
        // The separator goes before each pair except the first, so {a: "1 2", b: ""} gives
        // "a=1+2&b=".
        if (!out.empty()) out += '&';
        enc(k, out);
        out += '=';
        enc(v, out);
    }
    return out;
}

// Applies only what the options ask for; a value of zero leaves curl's default in place. errbuf
// needs CURL_ERROR_SIZE bytes and must outlive the use of the handle, while curl copies the
// strings passed here.
void configure_easy(void* handle, const HttpOptions& o, const std::string& url, char* errbuf) {
    CURL* c = static_cast<CURL*>(handle);
    curl_easy_setopt(c, CURLOPT_URL, route_address(url).c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps curl from using signals for time-outs, which would be unsafe in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may lead to TLS only: never from an encrypted request to a plain one.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (o.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent->c_str());
    if (o.total_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.total_timeout_ms);
    if (o.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
    // The read time-out is kept by watch_transfer: curl's low-speed check averages over a window, so a
    // body that stalls after a burst would wait up to twice as long.
    if (o.tcp_keepalive) {
        curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
        curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 10L);
    }
    if (o.follow_redirects) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    }
    std::string ca = ca_file();
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
}

// curl stores the address of w, so the watch must outlive the transfer. The fields are reset here,
// which lets one watch be used again for another transfer.
void watch_transfer(void* handle, TransferWatch& w) {
    if (w.idle_limit_s <= 0 && !w.cancel) return;
    CURL* c = static_cast<CURL*>(handle);
    w.seen_down = w.seen_up = -1;
    w.last_ms = 0;
    w.idle_expired = false;
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &w);
    // curl does not call the progress function unless NOPROGRESS is turned off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

std::string idle_timeout_text(long seconds) {
    return "Operation timed out: no data for " + std::to_string(seconds) + " seconds";
}

// The limit spans the whole request, from connecting to the last byte of the body. Each call
// builds a client with its own connection cache, so reuse of connections needs a client that is
// kept.
HttpClient http_client() {
    HttpOptions o;
    o.user_agent = kUserAgent;
    o.total_timeout_ms = 20000;
    return HttpClient(std::move(o));
}

// A redirect comes back as an ordinary response with its 3xx status, for which ok() is false; the
// caller has to handle it.
HttpClient credential_client() {
    HttpOptions o;
    o.user_agent = kUserAgent;
    o.total_timeout_ms = 20000;
    o.follow_redirects = false;
    return HttpClient(std::move(o));
}

std::string body_too_large_error(const std::string& url) {
    return "error sending request for url (" + url + "): Maximum file size exceeded";
}

}  // namespace dalvo::net
