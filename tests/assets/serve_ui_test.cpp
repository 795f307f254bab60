// The serve_ui tool that the page tests use: the embedded set under the shell's serving rules, and the
// loopback bridge to the real core.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "assets/assets.hpp"
#include "support/harness.hpp"
#include "support/text.hpp"

// POSIX leaves it to the program to declare this. It is passed to posix_spawn so that the child
// gets the test's own environment.
extern char** environ;

namespace {

using namespace dalvo;
namespace fs = std::filesystem;

// Runs the tool as a child process for as long as the object lives. The first line the child
// prints is its base address, so the constructor returns once that line has arrived or the child's
// output has ended.
class ServeUi {
public:
    explicit ServeUi(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's standard output becomes the pipe's writing end, and its copy of the reading
        // end is closed.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        args.insert(args.begin(), DALVO_SERVE_UI);
        std::vector<char*> argv;
        // argv points into the strings of args, so the program name has to be inserted before this
        // loop: a later insert could move the strings and leave the pointers dangling.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // After a failed spawn the value of pid_ is not specified, so it is set back to -1, which
        // keeps the destructor from signalling an unrelated process.
        if (posix_spawn(&pid_, DALVO_SERVE_UI, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent's copy of the writing end must be closed before reading. Otherwise a child
        // that dies without printing a line would never give an end of file, and the loop below
        // would hang.
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(fds[0]);
        // Stays empty if the child printed nothing, which the check on the address prefix in the
        // first test reports.
        base_ = line;
    }
    ~ServeUi() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            // Waiting after the signal reaps the child, so no zombie is left and the process is
            // gone before the test moves on.
            waitpid(pid_, &st, 0);
        }
    }
    const std::string& base() const { return base_; }
    httplib::Client client() const {
        // "http://127.0.0.1:PORT/" -> "http://127.0.0.1:PORT"
        httplib::Client c(base_.substr(0, base_.size() - 1));
        c.set_read_timeout(30, 0);
        return c;
    }

private:
    pid_t pid_ = -1;
    std::string base_;
};

// Gives null both when the request itself fails and when the reply is not JSON, so callers check
// for an object before they read its fields.
Json post_invoke(httplib::Client& c, const std::string& command, const Json& args) {
    Json body = Json::object();
    body["command"] = command;
    body["args"] = args;
    auto r = c.Post("/__bridge/invoke", compact(body), "application/json");
    if (!r) return nullptr;
    return parse_lenient(r->body).value_or(nullptr);
}

TEST(ServeUi, ServesTheEmbeddedSetWithItsRules) {
    ServeUi s({});
    ASSERT_TRUE(s.base().starts_with("http://127.0.0.1:")) << s.base();
    auto c = s.client();
    // No file has this name, so the reply shows whether the tool falls back to the index page as
    // assets::serve does.
    auto r = c.Get("/settings");
    ASSERT_TRUE(r);
    const auto& set = assets::embedded();
    if (set.find("/index.html")) {
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
        EXPECT_EQ(r->body, *set.get("/index.html"));
    } else {
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body, "asset not found: /settings");
    }
    for (const auto& a : set.list()) {
        // The temporary string lives until the end of the full expression, so its pointer stays
        // valid during the call.
        auto f = c.Get(std::string(a.path).c_str());
        ASSERT_TRUE(f);
        EXPECT_EQ(f->status, 200) << a.path;
        EXPECT_EQ(f->body, *set.get(a.path)) << a.path;
    }
    // Without --core there is no bridge: the path is just another page address.
    auto b = c.Post("/__bridge/invoke", "{}", "application/json");
    ASSERT_TRUE(b);
    EXPECT_NE(b->status, 200);
}

TEST(ServeUi, LoopbackBridgeReachesTheRealCore) {
    test::TempHome home;
    fs::path data = home.root() / "data";
    fs::create_directories(data / "game");
    test::write_text(data / "game" / "p q.png", test::read_text(fs::path(DALVO_ASSET_DATA) / "pic.png"));
    // The same bytes as the picture inside the data folder, so the refusal at the end can only
    // come from where the file lies.
    test::write_text(home.root() / "elsewhere.png", test::read_text(fs::path(DALVO_ASSET_DATA) / "pic.png"));
    ServeUi s({"--core", "--data-dir", data.string()});
    auto c = s.client();

    Json got = post_invoke(c, "settings_get", Json::object());
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["ok"], true);
    EXPECT_TRUE(got["value"]["install_id"].is_string());  // the settings were loaded at start
    EXPECT_TRUE(fs::exists(data / "settings.json"));

    Json changes = Json::parse(R"({"changes": {"theme": "dark"}})");
    got = post_invoke(c, "settings_set", changes);
    EXPECT_EQ(got["ok"], true);
    // The file is read straight after the reply, so the change must be on disk before the command
    // answers.
    EXPECT_NE(test::read_text(data / "settings.json").find("\"theme\": \"dark\""), std::string::npos);

    got = post_invoke(c, "no_such_command", Json::object());
    EXPECT_EQ(got["ok"], false);
    EXPECT_EQ(got["error"], "Command no_such_command not found");
    // The number 5 stands where a string is expected, so the call fails on its arguments, with an
    // error that names both the argument and the command.
    got = post_invoke(c, "open_url", Json::parse(R"({"url": 5})"));
    EXPECT_EQ(got["ok"], false);
    EXPECT_TRUE(got["error"].get<std::string>().starts_with("invalid args `url` for command `open_url`"));

    // The path holds a space ("p q.png"), so it must be encoded here and decoded by the bridge to
    // reach the file.
    std::string inside = "/__bridge/picture/" + url_encode((data / "game" / "p q.png").string());
    auto p = c.Get(inside.c_str());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 200);
    EXPECT_EQ(p->get_header_value("Content-Type"), "image/png");
    std::string outside = "/__bridge/picture/" + url_encode((home.root() / "elsewhere.png").string());
    p = c.Get(outside.c_str());
    ASSERT_TRUE(p);
    // The file exists and is a real picture, yet the reply is 403 because it lies beside the data
    // folder and not in it.
    EXPECT_EQ(p->status, 403);
}

}  // namespace
