// Serves the embedded interface on http://127.0.0.1:PORT/ through the shell's own serving rules, for the
// page tests:
//   serve_ui [--port N] [--core --data-dir D [--endpoints FILE] [--ca FILE] [--updater-key BASE64] [--install-target FILE]
//            [--answer PATH|- ...] [--memory-credentials]]
// Each --answer queues one answer for the core's file dialogs, in order: a path, or "-" for a cancelled dialog.
// --memory-credentials keeps sign-ins in a process-wide in-memory credential store instead of the
// desktop's Secret Service (which a test machine may not have).
// The first line on standard output is the base address ("http://127.0.0.1:PORT/").
// With --core it also offers a loopback bridge to the real core:
//   POST /__bridge/invoke {command, args} -> {ok:true, value} | {ok:false, error}
//   GET  /__bridge/events                 -> Server-Sent Events, each data line an array of {event, payload}:
//                                            what waited, in order, up to about 1 MiB (the shell's batches)
//   GET  /__bridge/picture/<encoded path> -> a local picture, under the same scope rule as the shell
#include <httplib.h>

#include <condition_variable>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <deque>
#include <future>
#include <iostream>
#include <list>
#include <mutex>
#include <string_view>

#include "accounts/session.hpp"
#include "app_config.hpp"
#include "assets/assets.hpp"
#include "game/dir/dir.hpp"
#include "app/commands.hpp"
#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"
#include "support/files.hpp"
#include "update/update.hpp"

namespace {

using namespace dalvo;

struct Subscriber {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closed = false;
};

class EventHub {
public:
    std::shared_ptr<Subscriber> subscribe() {
        auto s = std::make_shared<Subscriber>();
        std::lock_guard<std::mutex> g(mutex_);
        subs_.push_back(s);
        return s;
    }
    void unsubscribe(const std::shared_ptr<Subscriber>& s) {
        std::lock_guard<std::mutex> g(mutex_);
        subs_.remove(s);
    }
    void publish(const std::string& name, const Json& payload) {
        Json msg = Json::object();
        msg["event"] = name;
        msg["payload"] = payload;
        std::string line = compact(msg);
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& s : subs_) {
            std::lock_guard<std::mutex> sg(s->mutex);
            s->queue.push_back(line);
            s->cv.notify_all();
        }
    }
    void close_all() {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& s : subs_) {
            std::lock_guard<std::mutex> sg(s->mutex);
            s->closed = true;
            s->cv.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::list<std::shared_ptr<Subscriber>> subs_;
};

std::string path_of(const httplib::Request& req) {
    std::string t = req.target.empty() ? req.path : req.target;
    auto q = t.find_first_of("?#");
    if (q != std::string::npos) t.resize(q);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGTERM and SIGINT are taken by a thread of their own (below), which may lock and notify: blocked
    // here, before any thread starts, so that every thread inherits the mask and none takes them instead.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    int port = 0;
    bool core = false;
    std::optional<fs::path> data_dir;
    std::vector<std::optional<fs::path>> answers;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (a == "--core") core = true;
        else if (a == "--data-dir" && i + 1 < argc) data_dir = fs::path(argv[++i]);
        else if (a == "--endpoints" && i + 1 < argc) {
            auto text = read_file(argv[++i]);
            auto doc = text ? parse_lenient(*text) : std::nullopt;
            if (!doc || !doc->is_object()) {
                std::cerr << "serve_ui: the endpoints file is not a JSON object\n";
                return 2;
            }
            net::set_endpoint_overrides(*doc);
        } else if (a == "--ca" && i + 1 < argc)
            net::set_ca_file(argv[++i]);
        else if (a == "--updater-key" && i + 1 < argc)
            update::set_updater_key(std::string(argv[++i]));
        else if (a == "--install-target" && i + 1 < argc)
            update::set_install_target(fs::path(argv[++i]));
        else if (a == "--answer" && i + 1 < argc) {
            std::string v = argv[++i];
            answers.push_back(v == "-" ? std::nullopt : std::optional<fs::path>(fs::path(v)));
        } else if (a == "--memory-credentials") {
            platform::use_memory_credentials(true);
        } else {
            std::cerr << "usage: serve_ui [--port N] [--core --data-dir D [--endpoints FILE] [--ca FILE] [--answer PATH|- ...] [--memory-credentials]]\n";
            return 2;
        }
    }
    if (core && !data_dir) {
        std::cerr << "serve_ui: --core needs --data-dir\n";
        return 2;
    }

    const auto& set = assets::embedded();
    const std::string policy = config::base_policy();

    std::unique_ptr<App> app;
    EventHub hub;
    std::mutex sync_mutex;  // synchronous commands run one at a time, as on the shell's main thread
    if (core) {
        AppOptions o;
        o.data_dir = data_dir;
        o.argv = {argv[0]};
        app = std::make_unique<App>(std::move(o));
        {
            std::lock_guard<std::mutex> g(app->shell().mutex);
            app->shell().dialog_answers = answers;
        }
        app->set_event_sink([&hub](const std::string& name, const Json& payload) { hub.publish(name, payload); });
        register_states(*app, false);
        register_all_commands(app->commands());
        load_settings(*app);
        app->asset_scope().allow_dir(app->data_dir() / "game");
        allow_game_dir_assets(*app);
    }

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // No compressed answers: the shell hands the page its files as they are, and the library's brotli at
    // full quality on every script and bridge answer cost the page tests more CPU than the page itself.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    if (core) {
        server.Post("/__bridge/invoke", [&](const httplib::Request& req, httplib::Response& res) {
            auto body = parse_lenient(req.body);
            Json reply = Json::object();
            if (!body || !body->is_object() || !body->contains("command") || !(*body)["command"].is_string()) {
                res.status = 400;
                reply["ok"] = false;
                reply["error"] = "bad bridge request";
                res.set_content(compact(reply), "application/json");
                return;
            }
            std::string name = (*body)["command"].get<std::string>();
            Json args = body->contains("args") && !(*body)["args"].is_null() ? (*body)["args"] : Json::object();
            Outcome out;
            const Command* cmd = app->commands().find(name);
            if (cmd && cmd->mode == Mode::Sync) {
                std::lock_guard<std::mutex> g(sync_mutex);
                out = call_command(*app, name, args);
            } else {
                out = call_command(*app, name, args);
            }
            reply["ok"] = out.ok;
            if (out.ok) reply["value"] = out.value;
            else reply["error"] = out.error;
            res.set_content(compact(reply), "application/json");
        });
        server.Get("/__bridge/events", [&](const httplib::Request&, httplib::Response& res) {
            auto sub = hub.subscribe();
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream",
                [sub](size_t, httplib::DataSink& sink) {
                    std::unique_lock<std::mutex> g(sub->mutex);
                    sub->cv.wait_for(g, std::chrono::seconds(15),
                                     [&] { return !sub->queue.empty() || sub->closed; });
                    if (sub->closed) return false;
                    if (sub->queue.empty()) {
                        // A comment line keeps the connection alive; a stray byte here (say, a string's
                        // terminating NUL) would be read as the start of the next event's first field.
                        static constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
                        return sink.write(kKeepAlive.data(), kKeepAlive.size());
                    }
                    // As the shell hands events to the page: what waits goes as one batch (one task for
                    // the page), a batch of about 1 MiB at most (always at least one event). The shell sends
                    // its next batch once the page is done with the last; here a short gather stands in.
                    sub->cv.wait_for(g, std::chrono::milliseconds(15), [&] { return sub->closed; });
                    if (sub->closed) return false;
                    while (!sub->queue.empty()) {
                        std::string batch = "data: [";
                        bool first = true;
                        while (!sub->queue.empty() && (first || batch.size() + sub->queue.front().size() < (1u << 20))) {
                            if (!first) batch += ',';
                            batch += sub->queue.front();
                            sub->queue.pop_front();
                            first = false;
                        }
                        batch += "]\n\n";
                        if (!sink.write(batch.data(), batch.size())) return false;
                    }
                    return true;
                },
                [&hub, sub](bool) { hub.unsubscribe(sub); });
        });
        server.Get(R"(/__bridge/picture/.*)", [&](const httplib::Request& req, httplib::Response& res) {
            std::string p = path_of(req).substr(std::string("/__bridge/picture").size());
            auto file = assets::picture_path(p);
            auto r = file ? assets::serve_picture(app->asset_scope(), *file) : assets::Response{};
            if (!r.ok) {
                res.status = 403;
                res.set_content(r.body.empty() ? "not allowed" : r.body, "text/plain");
                return;
            }
            res.set_content(r.body, r.content_type);
        });
    }

    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto r = assets::serve(set, path_of(req), policy);
        if (!r.ok) {
            res.status = 404;
            res.set_content(r.body, "text/plain; charset=utf-8");
            return;
        }
        if (r.csp) res.set_header("Content-Security-Policy", *r.csp);
        res.set_header("Cache-Control", "no-store");
        std::string type = r.content_type;
        if (type.rfind("text/", 0) == 0) type += "; charset=utf-8";
        res.set_content(r.body, type);
    });

    int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::cerr << "serve_ui: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // On a stop signal the event streams end first: a stream's worker waits up to 15 s for its next event
    // or keep-alive, and the server's stop waits for its workers, so a test's tear-down waited that long.
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        hub.close_all();
        server.stop();
    });
    std::cout << "http://127.0.0.1:" << bound << "/" << std::endl;
    server.listen_after_bind();
    pthread_kill(stopper.native_handle(), SIGTERM);  // wakes the stopper when the server ended otherwise
    stopper.join();
    hub.close_all();
    // Long tasks (the friends event stream) end when the App stops.
    if (app) {
        app->stop();
        app->wait_idle();
    }
    return 0;
}
