#pragma once
// The parallel download engine, shared by the launch and the content subsystem.
// This folder: the engine on the curl multi interface (download.cpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "net/http.hpp"
#include "support/json.hpp"

namespace dalvo::game {

struct DownloadItem {
    std::string url;
    std::filesystem::path path;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
};

struct ProgressEvent {
    std::string stage;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes = 0;
};

// Fetches every item that is not already present; fails with one error text ("__cancelled" when the
// launch was cancelled and the event is "launch-progress").
void download_all(std::vector<DownloadItem> items, App& app, const net::HttpClient& client, const std::string& event,
                  const std::string& stage);
void emit_progress(App& app, const std::string& event, const ProgressEvent& p);
// The pause before attempt k is (k - 1) steps; the step is 600 ms (tests shorten it).
void set_retry_step(std::chrono::milliseconds step);
std::chrono::milliseconds retry_step();
// Called with a ".part" file's path between its open and its lock (tests hold that moment); none by default.
void set_part_open_hook(std::function<void(const std::filesystem::path&)> hook);
// The process-wide launch-cancel flag.
std::atomic<bool>& launch_cancel_flag();
void check_cancelled();  // fails with "__cancelled" while the flag is set
net::HttpClient metadata_client();
// The client's description of an HTTP error status: "HTTP status client error (404 Not Found) for url (...)".
std::string http_status_error(int status, const std::string& url);
// The most bytes a fetched file may take: its declared size, or without one the jar cap. A transfer is cut
// as soon as its body passes this, and not tried again.
std::uint64_t transfer_bound(const std::optional<std::uint64_t>& size);
// The failure of a transfer cut at its bound: "Не вдалося завантажити <name>: файл пошкоджений при
// завантаженні" when the size was declared, else the client's "Maximum file size exceeded" text.
std::string past_bound_error(const std::string& name, const std::optional<std::uint64_t>& size, const std::string& url);
Json get_json(const net::HttpClient& client, const std::string& url);

}  // namespace dalvo::game
