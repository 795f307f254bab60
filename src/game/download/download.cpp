// The parallel download engine. One call drives all of its files on one libcurl multi handle (connections
// are reused, HTTP/2 streams are multiplexed where the server offers them); every body goes straight to
// its ".part" file while it is hashed, and takes its final name only when complete and matching.
#include "game/download/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <unordered_set>

#include "net/endpoints.hpp"
#include "settings/settings.hpp"
#include "support/crypto.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"
#include "support/text.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned kMaxLevel = 48;
constexpr unsigned kMinLevel = 2;
std::atomic<long> g_retry_step_ms{600};

std::function<void(const fs::path&)>& part_open_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

std::uint64_t clamp_u64(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return std::min(std::max(v, lo), hi); }

// The client's settings on one easy handle, as the blocking client applies them.
void setup_easy(CURL* c, const net::HttpOptions& o, const std::string& url, char* errbuf) {
    net::configure_easy(c, o, url, errbuf);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
}

std::string transport_text(const std::string& url, CURLcode rc, const char* errbuf) {
    std::string text = errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "error sending request for url (" + url + "): " + text;
}

bool same_digest(const std::string& got, const std::string& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
        auto lo = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; };
        if (lo(got[i]) != lo(want[i])) return false;
    }
    return true;
}

// The temporary name: the extension replaced by "part", or ".part" appended when there is none (the name
// cut short when it would not fit otherwise).
fs::path part_path(const fs::path& p) {
    fs::path stem = p;
    stem.replace_extension();
    return with_suffix_fitting(stem, ".part");
}

// The adaptive limit of one call: the target number of simultaneous fetches, the permits, the run of
// successes and the permits still owed after a decrease. All of it changes under one lock.
class AdaptiveLimit {
public:
    explicit AdaptiveLimit(unsigned level) : level_(level), available_(level) {}
    bool try_acquire() {
        std::lock_guard<std::mutex> g(m_);
        if (available_ == 0) return false;
        --available_;
        return true;
    }
    // A retry: the run ends and the level drops by about a quarter, never below 2.
    void on_retry() {
        std::lock_guard<std::mutex> g(m_);
        streak_ = 0;
        if (level_ >= 3) {
            unsigned d = std::min(level_ - 2, std::max(level_ / 4, 1u));
            level_ -= d;
            debt_ += d;
        }
    }
    // A task that held a permit ended.
    void on_end(bool success) {
        std::lock_guard<std::mutex> g(m_);
        if (success) {
            unsigned before = level_;
            ++streak_;
            if (before < kMaxLevel && streak_ >= before) {
                streak_ = 0;
                ++level_;
                ++available_;
            }
        }
        if (debt_ > 0) --debt_;  // the permit is withdrawn
        else ++available_;
    }
    unsigned level() const {
        std::lock_guard<std::mutex> g(m_);
        return level_;
    }

private:
    mutable std::mutex m_;
    unsigned level_;
    unsigned available_;
    unsigned streak_ = 0;
    unsigned debt_ = 0;
};

struct Engine;

struct Task {
    Engine* eng = nullptr;
    DownloadItem item;
    fs::path part;
    std::string part_key;
    int attempts = 1;
    int attempt = 0;
    bool has_permit = false;
    std::string last_error;
    Clock::time_point due{};
    // One attempt.
    CURL* easy = nullptr;
    int fd = -1;
    std::unique_ptr<Sha1Stream> sha;
    std::uint64_t bytes = 0;
    std::optional<std::string> fatal;  // a file-system failure: the task ends without another attempt
    bool too_long = false;             // the body went past the file's size (or the cap): no other attempt
    bool error_page = false;           // the answer was an error status; its body was not read
    bool part_held = false;            // the ".part" was locked by someone no running download's record names
    int part_waits = 0;                // attempts started again for that reason, not counted as attempts
    Clock::time_point part_wait_until{};
    char errbuf[CURL_ERROR_SIZE] = {0};
    net::TransferWatch watch;
};

struct Engine {
    App& app;
    const net::HttpClient& client;
    const std::string& event;
    const std::string& stage;
    bool adaptive = false;
    std::optional<AdaptiveLimit> limit;
    std::size_t max_in_flight = 1;
    CURLM* multi = nullptr;
    std::vector<CURL*> spare;
    std::unordered_set<std::string> made_dirs;
    std::unordered_set<std::string> busy_parts;
    TempRecord record;

    std::vector<std::unique_ptr<Task>> tasks;
    std::deque<Task*> pending;
    std::deque<Task*> waiting_permit;
    std::vector<Task*> paused;
    std::size_t in_flight = 0;
    std::size_t ended = 0;
    bool ended_now = false;
    std::uint64_t done = 0;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::vector<std::string> errors;

    Engine(App& a, const net::HttpClient& c, const std::string& e, const std::string& s)
        : app(a), client(c), event(e), stage(s), record(pending_dir(a.data_dir())) {}
    ~Engine() {
        for (auto& t : tasks) {
            if (t->easy) {
                curl_multi_remove_handle(multi, t->easy);
                curl_easy_cleanup(t->easy);
            }
            if (t->fd >= 0) ::close(t->fd);
        }
        for (CURL* c : spare) curl_easy_cleanup(c);
        if (multi) curl_multi_cleanup(multi);
    }

    void ensure_dir(const fs::path& dir) {
        if (dir.empty()) return;
        if (made_dirs.count(dir.native())) return;
        create_dirs(dir);
        made_dirs.insert(dir.native());
    }

    // Opens the ".part" file when the first byte of a good response arrives (or at the end of an empty one).
    bool open_part(Task& t) {
        try {
            ensure_dir(t.item.path.parent_path());
        } catch (const std::exception& e) {
            t.fatal = e.what();
            return false;
        }
        t.fd = create_part(t);
        if (t.fd < 0 && errno == ENOENT && !t.fatal) {
            // The folder went away during the call; make it again once.
            made_dirs.erase(t.item.path.parent_path().native());
            try {
                ensure_dir(t.item.path.parent_path());
            } catch (const std::exception& e) {
                t.fatal = e.what();
                return false;
            }
            t.fd = create_part(t);
        }
        if (t.fd < 0) {
            if (!t.fatal && !t.part_held) t.fatal = os_error_text(errno);
            return false;
        }
        return true;
    }

    // The ".part" file of a task, locked while it is written. A new one is named in the record before it is
    // made. One that is already there is taken over only when a killed download of this launcher left it, and
    // only once it is locked: until then it may be another download's, which took it over first, and that one
    // is left exactly as it stands. Any other file of that name belongs to someone else and the task fails.
    // Until the lock is taken, another process's start-up sweep may still remove the file as the killed
    // download's leftover: once locked, the name must still lead to the file opened, else it is made again.
    // Nothing here waits: a lock held by someone else marks the task part_held, and finish_attempt starts it
    // again a moment later while the other transfers go on.
    int create_part(Task& t) {
        for (int round = 0;; ++round) {
            bool leftover = false;
            int fd = open_part_file(t, leftover);
            if (fd < 0) {
                // A leftover that took its name or was swept between the look and the open: made anew.
                if (leftover && errno == ENOENT && !t.fatal && round < 2) continue;
                return -1;
            }
            if (part_open_hook()) part_open_hook()(t.part);
            if (lock_part(fd, t.part)) {
                if (!leftover || ::ftruncate(fd, 0) == 0) return fd;
                t.fatal = os_error_text(errno);
                ::close(fd);
                return -1;
            }
            int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) {
                // Not ours: another download that took it over since the look (its record names it now, and
                // the next look says so), or a sweep removing it.
                try {
                    record.strike(t.part);
                } catch (const std::exception&) {
                }
                t.part_held = true;
                errno = e;
                return -1;
            }
            if (e != ESTALE || round == 2) {
                t.fatal = os_error_text(e);  // sweeps kept taking it, or the lock itself failed
                return -1;
            }
        }
    }

    // The failure of a file whose ".part" another download of the launcher writes; it names the file itself.
    static std::string written_elsewhere(const Task& t) {
        return "Файл " + path_text(t.item.path) + " уже качає інше завантаження лаунчера — спробуй ще раз, коли воно завершиться";
    }

    // Opens the task's ".part" file for create_part: made new, or a killed download's left as it stands
    // (leftover set, also when it could not be opened), named in the record first either way.
    int open_part_file(Task& t, bool& leftover) {
        struct stat there {};
        int fd = -1;
        if (::lstat(t.part.c_str(), &there) != 0) {
            try {
                fd = record.create(t.part, O_WRONLY | O_CLOEXEC, 0644);
            } catch (const std::exception& e) {
                t.fatal = e.what();
                return -1;
            }
            if (fd >= 0 || errno != EEXIST) return fd;
        }
        switch (recorded_as(pending_dir(app.data_dir()), t.part)) {
            case Recorded::none:
                t.fatal = "Файл " + path_text(t.part) + " уже існує, і лаунчер його не створював";
                return -1;
            case Recorded::live:
                t.fatal = written_elsewhere(t);
                return -1;
            case Recorded::leftover:
                break;
        }
        try {
            record.add(t.part);  // ours once locked: the record that named it may be swept meanwhile
        } catch (const std::exception& e) {
            t.fatal = e.what();
            return -1;
        }
        leftover = true;
        fd = open_in_place(t.part, O_WRONLY);
        if (fd < 0) {
            int e = errno;
            try {
                record.strike(t.part);
            } catch (const std::exception&) {
            }
            errno = e;
        }
        return fd;
    }

    // Locks an opened ".part" file without waiting: true once it is locked and part still names it; false
    // with errno ESTALE when a sweep took the file first, or the lock's failure (EWOULDBLOCK: someone else
    // holds it).
    static bool lock_part(int fd, const fs::path& part) {
        bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        int e = errno;
        if (names_file(part, fd)) {
            errno = e;
            return locked;
        }
        errno = locked || e == EWOULDBLOCK ? ESTALE : e;  // a sweep has removed it
        return false;
    }

    static size_t on_write(char* ptr, size_t size, size_t nmemb, void* ud) {
        auto* t = static_cast<Task*>(ud);
        size_t n = size * nmemb;
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 400 && code <= 599) {  // an error page is neither kept nor read to its end
            t->error_page = true;
            return 0;
        }
        // A body longer than the file's size (or, without one, than the cap) is cut where it passes it.
        if (t->bytes + n > transfer_bound(t->item.size)) {
            t->too_long = true;
            return 0;
        }
        if (t->fd < 0 && !t->eng->open_part(*t)) return 0;
        t->sha->update(ptr, n);
        size_t off = 0;
        while (off < n) {
            ssize_t w = ::write(t->fd, ptr + off, n - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                t->fatal = os_error_text(errno);
                return 0;
            }
            off += static_cast<size_t>(w);
        }
        t->bytes += n;
        return n;
    }

    void start_attempt(Task& t) {
        ++t.attempt;
        t.bytes = 0;
        t.fatal.reset();
        t.part_held = false;
        t.too_long = false;
        t.error_page = false;
        t.sha = std::make_unique<Sha1Stream>();
        t.errbuf[0] = 0;
        CURL* c;
        if (!spare.empty()) {
            c = spare.back();
            spare.pop_back();
            curl_easy_reset(c);
        } else {
            c = curl_easy_init();
        }
        t.easy = c;
        if (!c) {
            finish_attempt(t, CURLE_FAILED_INIT);
            return;
        }
        setup_easy(c, client.options(), t.item.url, t.errbuf);
        t.watch.idle_limit_s = client.options().read_timeout_s;
        net::watch_transfer(c, t.watch);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Engine::on_write);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(c, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 128L * 1024);
        if (starts_with(t.item.url, "https://")) curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L);
        curl_multi_add_handle(multi, c);
    }

    // Removes the task's ".part" file while it is still locked: the name is never free of the lock for
    // another download to take the file over in between.
    void drop_part(Task& t) {
        if (t.fd >= 0) {
            ::unlink(t.part.c_str());
            ::close(t.fd);
            t.fd = -1;
        }
    }

    // One attempt ended with the transport's result.
    void finish_attempt(Task& t, CURLcode rc) {
        long status = 0;
        if (t.easy) {
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            curl_multi_remove_handle(multi, t.easy);
            spare.push_back(t.easy);
            t.easy = nullptr;
        }
        if (t.part_held) {
            wait_for_part(t);
            return;
        }
        if (t.fatal) {
            drop_part(t);
            end_task(t, *t.fatal);
            return;
        }
        if (t.too_long) {
            // More bytes than the file holds will not become fewer on another attempt.
            drop_part(t);
            end_task(t, past_bound_error(path_text(t.item.path.filename()), t.item.size, t.item.url));
            return;
        }
        std::optional<std::string> error;
        if (rc == CURLE_ABORTED_BY_CALLBACK && t.watch.idle_expired)
            error = "error sending request for url (" + t.item.url + "): " + net::idle_timeout_text(t.watch.idle_limit_s);
        else if (t.error_page || (rc == CURLE_OK && status >= 400 && status <= 599))
            error = http_status_error(static_cast<int>(status), t.item.url);
        else if (rc != CURLE_OK) error = transport_text(t.item.url, rc, t.errbuf);
        else if (t.item.sha1 && !same_digest(t.sha->hex(), *t.item.sha1)) error = "файл пошкоджений при завантаженні";
        // A body cut short without a declared length arrives "complete": the document's size tells.
        else if (t.item.size && t.bytes != *t.item.size) error = "файл пошкоджений при завантаженні";
        if (error) {
            drop_part(t);
            t.last_error = *error;
            if (t.attempt < t.attempts) {
                if (limit) limit->on_retry();
                t.due = Clock::now() + retry_step() * t.attempt;
                paused.push_back(&t);
            } else {
                end_task(t, "Не вдалося завантажити " + path_text(t.item.path.filename()) + ": " + t.last_error);
            }
            return;
        }
        if (t.fd < 0 && !open_part(t)) {  // an empty body
            if (t.part_held) wait_for_part(t);
            else end_task(t, *t.fatal);
            return;
        }
        // The file takes its name while it is still locked, for the same reason.
        if (::rename(t.part.c_str(), t.item.path.c_str()) != 0) {
            int e = errno;
            drop_part(t);  // e.g. the path names a folder: nothing is left behind
            end_task(t, os_error_text(e));
            return;
        }
        int fd = t.fd;
        t.fd = -1;
        if (::close(fd) != 0) {
            // A write the close reports lost: the file is not whole.
            std::string text = os_error_text(errno);
            ::unlink(t.item.path.c_str());
            end_task(t, text);
            return;
        }
        end_task(t, std::nullopt, t.bytes);
    }

    // The task's ".part" was locked by someone else after the look found no running download's record naming
    // it: a download that has taken it over since, or a sweep that holds it for the moment it removes it. The
    // task starts again from its request a moment later (not counted as an attempt) and looks anew, while the
    // other transfers go on; a file still held a second after the first try is another writer's.
    void wait_for_part(Task& t) {
        auto now = Clock::now();
        if (t.part_waits++ == 0) t.part_wait_until = now + std::chrono::seconds(1);
        if (now >= t.part_wait_until) {
            end_task(t, written_elsewhere(t));
            return;
        }
        --t.attempt;
        t.due = std::min(now + std::chrono::milliseconds(10 << std::min(t.part_waits - 1, 6)), t.part_wait_until);
        paused.push_back(&t);
    }

    void end_task(Task& t, std::optional<std::string> error, std::uint64_t body = 0) {
        if (t.has_permit) {
            limit->on_end(!error);
            t.has_permit = false;
        }
        busy_parts.erase(t.part_key);
        --in_flight;
        ++ended;
        ended_now = true;
        if (error) {
            errors.push_back(std::move(*error));
            return;
        }
        ++done;
        bytes += body;
        emit_progress(app, event, ProgressEvent{stage, done, total, bytes});
    }

    // A task enters flight: the cancel check, then a permit (adaptive) or its first attempt.
    void admit(Task& t) {
        ++in_flight;
        busy_parts.insert(t.part_key);
        if (event == "launch-progress" && launch_cancel_flag().load()) {
            end_task(t, std::string("__cancelled"));
            return;
        }
        t.attempts = dl_auto_enabled() ? 5 : static_cast<int>(clamp_u64(setting_u64("dl_retries"), 1, 10));
        if (limit) waiting_permit.push_back(&t);
        else start_attempt(t);
    }

    void schedule() {
        while (in_flight < max_in_flight && !pending.empty()) {
            // Two files that share a ".part" name never run at the same time.
            auto it = std::find_if(pending.begin(), pending.end(), [&](Task* t) { return !busy_parts.count(t->part_key); });
            if (it == pending.end()) break;
            Task* t = *it;
            pending.erase(it);
            admit(*t);
        }
        while (limit && !waiting_permit.empty() && limit->try_acquire()) {
            Task* t = waiting_permit.front();
            waiting_permit.pop_front();
            t->has_permit = true;
            start_attempt(*t);
        }
        auto now = Clock::now();
        for (std::size_t i = 0; i < paused.size();) {
            if (paused[i]->due <= now) {
                Task* t = paused[i];
                paused.erase(paused.begin() + static_cast<std::ptrdiff_t>(i));
                start_attempt(*t);
            } else {
                ++i;
            }
        }
    }

    int poll_timeout_ms() const {
        long ms = 1000;
        auto now = Clock::now();
        for (Task* t : paused) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->due - now).count();
            ms = std::min<long>(ms, std::max<long>(left, 0));
        }
        return static_cast<int>(ms);
    }

    void run() {
        multi = curl_multi_init();
        if (!multi) fail("failed to initialise the HTTP client");
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        while (ended < tasks.size()) {
            ended_now = false;
            schedule();
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                Task* t = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
                CURLcode rc = m->data.result;
                finish_attempt(*t, rc);
            }
            if (ended_now || ended >= tasks.size()) continue;
            curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(), nullptr);
        }
    }
};

}  // namespace

std::string http_status_error(int status, const std::string& url) {
    std::string kind = status < 500 ? "client error" : "server error";
    return "HTTP status " + kind + " (" + http_status_text(status) + ") for url (" + url + ")";
}

std::uint64_t transfer_bound(const std::optional<std::uint64_t>& size) { return size ? *size : net::kMaxJarBytes; }

std::string past_bound_error(const std::string& name, const std::optional<std::uint64_t>& size, const std::string& url) {
    std::string why = size ? std::string("файл пошкоджений при завантаженні") : net::body_too_large_error(url);
    return "Не вдалося завантажити " + name + ": " + why;
}

void set_retry_step(std::chrono::milliseconds step) { g_retry_step_ms = static_cast<long>(step.count()); }
std::chrono::milliseconds retry_step() { return std::chrono::milliseconds(g_retry_step_ms.load()); }
void set_part_open_hook(std::function<void(const fs::path&)> hook) { part_open_hook() = std::move(hook); }

std::atomic<bool>& launch_cancel_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

void check_cancelled() {
    if (launch_cancel_flag().load()) fail("__cancelled");
}

void emit_progress(App& app, const std::string& event, const ProgressEvent& p) {
    Json j = Json::object();
    j["stage"] = p.stage;
    j["done"] = p.done;
    j["total"] = p.total;
    j["bytes"] = p.bytes;
    try {
        app.emit(event, j);
    } catch (...) {
    }
}

net::HttpClient metadata_client() {
    net::HttpOptions o;
    o.user_agent = net::kUserAgent;
    o.connect_timeout_ms = 15000;
    o.total_timeout_ms = 300000;
    o.read_timeout_s = dl_auto_enabled() ? 30 : static_cast<long>(clamp_u64(setting_u64("dl_timeout"), 5, 300));
    return net::HttpClient(std::move(o));
}

Json get_json(const net::HttpClient& client, const std::string& url) {
    struct State {
        CURL* easy = nullptr;
        std::string body;
        bool answered = false;  // the final response's headers arrived
        bool follow = true;
        bool too_large = false;
    } st;
    CURL* c = curl_easy_init();
    if (!c) fail("failed to initialise the HTTP client");
    st.easy = c;
    st.follow = client.options().follow_redirects;
    char errbuf[CURL_ERROR_SIZE] = {0};
    setup_easy(c, client.options(), url, errbuf);
    net::TransferWatch watch;
    watch.idle_limit_s = client.options().read_timeout_s;
    net::watch_transfer(c, watch);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
        auto* st = static_cast<State*>(ud);
        st->answered = true;
        if (st->body.size() + s * n > net::kMaxReplyBytes) {
            st->too_large = true;
            return static_cast<size_t>(0);
        }
        st->body.append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(net::kMaxReplyBytes));
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
        auto* st = static_cast<State*>(ud);
        std::string_view line(p, s * n);
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &code);
            bool redirect = st->follow && code >= 300 && code < 400;
            if (code >= 200 && !redirect) st->answered = true;
        }
        return s * n;
    });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) {
        if (st.too_large || rc == CURLE_FILESIZE_EXCEEDED) fail(net::body_too_large_error(url));
        if (!st.answered) fail("Немає зв'язку: " + url);
        if (rc == CURLE_ABORTED_BY_CALLBACK && watch.idle_expired)
            fail("error sending request for url (" + url + "): " + net::idle_timeout_text(watch.idle_limit_s));
        fail(transport_text(url, rc, errbuf));
    }
    if (status >= 400 && status <= 599) fail(http_status_error(static_cast<int>(status), url));
    try {
        return parse_or_throw(st.body);
    } catch (const std::exception& e) {
        fail(std::string("error decoding response body: ") + e.what());
    }
}

void download_all(std::vector<DownloadItem> items, App& app, const net::HttpClient& client, const std::string& event,
                  const std::string& stage) {
    Engine eng(app, client, event, stage);
    std::unordered_set<std::string> seen;
    for (auto& it : items) {
        struct stat st {};
        if (::stat(it.path.c_str(), &st) == 0 && (!it.size || *it.size == static_cast<std::uint64_t>(st.st_size)))
            continue;
        // Asset indexes name one object under several names: one target path is fetched once.
        if (!seen.insert(it.path.lexically_normal().native()).second) continue;
        auto t = std::make_unique<Task>();
        t->eng = &eng;
        t->part = part_path(it.path);
        t->part_key = t->part.lexically_normal().native();
        t->item = std::move(it);
        eng.tasks.push_back(std::move(t));
    }
    eng.total = eng.tasks.size();
    emit_progress(app, event, ProgressEvent{stage, 0, eng.total, 0});
    if (eng.total == 0) return;

    eng.adaptive = dl_auto_enabled();
    if (eng.adaptive) {
        eng.limit.emplace(static_cast<unsigned>(clamp_u64(setting_u64("dl_auto_level"), kMinLevel, kMaxLevel)));
        eng.max_in_flight = kMaxLevel;
    } else {
        eng.max_in_flight = static_cast<std::size_t>(clamp_u64(setting_u64("dl_parallel"), 1, 64));
    }
    for (auto& t : eng.tasks) eng.pending.push_back(t.get());
    eng.run();

    if (eng.adaptive && eng.total >= 40) {
        unsigned level = eng.limit->level();
        if (level != setting_u64("dl_auto_level")) {
            try {
                Json change = Json::object();
                change["dl_auto_level"] = level;
                apply_settings(app, change);
            } catch (...) {
            }
        }
    }
    if (!eng.errors.empty()) fail(eng.errors.front());
}

}  // namespace dalvo::game
