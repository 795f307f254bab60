// Single instance keyed by the application identifier: a lock file decides which process is first, and
// a Unix socket beside it (in the user's runtime folder, so no D-Bus is needed) carries a second start's
// request to the running one.
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell/shell.hpp"

namespace dalvo::shell {

namespace {

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    GSocket* sock = g_socket_connection_get_socket(connection);
    g_socket_set_timeout(sock, 2);
    char buf[64];
    // The request's text does not matter: any second start only brings the window forward.
    (void)g_socket_receive(sock, buf, sizeof buf, nullptr, nullptr);
    (void)g_socket_send(sock, "ok\n", 3, nullptr, nullptr);
    show_main_window();
    return TRUE;
}

// The guard of the first instance: its lock, its socket and the socket's path.
int g_lock_fd = -1;
GSocketService* g_service = nullptr;
std::string g_sock_path;

std::string runtime_dir() {
    const char* d = g_get_user_runtime_dir();
    return d && *d ? d : "/tmp";
}

}  // namespace

bool acquire_single_instance(const std::string& identifier) {
    std::string base = runtime_dir() + "/" + identifier;
    std::string lock_path = base + ".lock";
    std::string sock_path = base + ".sock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // First instance: the lock is held (fd stays open) for the life of the process.
        g_lock_fd = fd;
        g_sock_path = sock_path;
        ::unlink(sock_path.c_str());
        GSocketService* service = g_socket_service_new();
        g_service = service;
        GSocketAddress* addr = g_unix_socket_address_new(sock_path.c_str());
        GError* err = nullptr;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), addr, G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
            g_warning("single-instance socket unavailable: %s", err ? err->message : "?");
            g_clear_error(&err);
        } else {
            g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
            g_socket_service_start(service);
        }
        g_object_unref(addr);
        return true;
    }
    if (fd < 0) return true;  // no lock possible: run without the guard rather than not at all

    // A running instance holds the lock; its socket may still be coming up, so try for a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        GSocketClient* client = g_socket_client_new();
        GSocketAddress* addr = g_unix_socket_address_new(sock_path.c_str());
        GSocketConnection* conn =
            g_socket_client_connect(client, G_SOCKET_CONNECTABLE(addr), nullptr, nullptr);
        g_object_unref(addr);
        g_object_unref(client);
        if (conn) {
            GSocket* sock = g_socket_connection_get_socket(conn);
            g_socket_set_timeout(sock, 5);
            (void)g_socket_send(sock, "show\n", 5, nullptr, nullptr);
            char buf[8];
            (void)g_socket_receive(sock, buf, sizeof buf, nullptr, nullptr);
            g_object_unref(conn);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void release_single_instance() {
    if (g_service) {
        g_socket_service_stop(g_service);
        g_socket_listener_close(G_SOCKET_LISTENER(g_service));
        g_object_unref(g_service);
        g_service = nullptr;
    }
    if (!g_sock_path.empty()) ::unlink(g_sock_path.c_str());
    if (g_lock_fd >= 0) {
        ::close(g_lock_fd);  // frees the lock for the next program
        g_lock_fd = -1;
    }
}

}  // namespace dalvo::shell
