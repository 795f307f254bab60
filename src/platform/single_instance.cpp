/*
 * Lets a second start ask the running instance to show itself, over a Unix socket. On the
 * listening side each accepted connection becomes a Pending with an asynchronous read and a
 * deadline timer, and on_read is the one place where it ends, whether by data, by a closed peer or
 * by cancellation. State is shared by the listener, the signal handler and each Pending, so a read
 * that finishes after the listener is gone still finds it. ask_running_instance is the blocking
 * client side and tells no listener from no answer.
 */
#include "platform/single_instance.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "support/error.hpp"

namespace dalvo::platform {

struct Pending;

struct InstanceListener::State {
    GSocketService* service = nullptr;
    GMainContext* context = nullptr;  // where the reads and their deadlines run
    std::function<void()> on_request;
    guint deadline_ms = 2000;
    std::atomic<std::size_t> waiting{0};
    // Set by the destructor; a read that completes afterwards then neither answers nor calls
    // on_request.
    bool closed = false;
    std::set<Pending*> pending;  // touched on the main context only
};

namespace {

using State = InstanceListener::State;

}  // namespace

// One accepted connection whose request is being read.
struct Pending {
    std::shared_ptr<State> state;
    GSocketConnection* connection = nullptr;
    GCancellable* cancel = nullptr;
    GSource* deadline = nullptr;
    // Lives here and not on the stack, because the read fills it after on_incoming has returned.
    char buf[64];
};

namespace {

gboolean on_deadline(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    g_cancellable_cancel(p->cancel);  // the read then ends with "cancelled" and the connection is dropped
    // The context drops the source, but the reference in p->deadline stays and is released by
    // on_read.
    return G_SOURCE_REMOVE;
}

void on_read(GObject* stream, GAsyncResult* res, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // Zero means that the client closed and a negative count an error or the deadline. Any
    // positive count is a request; the bytes themselves are not looked at.
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), res, nullptr);
    // The timer has to go before p is deleted, or it would fire with a dangling pointer.
    if (p->deadline) {
        g_source_destroy(p->deadline);
        g_source_unref(p->deadline);
    }
    // Keeps State alive past delete p, which may drop the last other reference.
    std::shared_ptr<State> st = p->state;
    bool request = n > 0 && !st->closed;
    if (request) {
        // Three bytes into an empty socket buffer; never wait on a client that does not read.
        GSocket* sock = g_socket_connection_get_socket(p->connection);
        g_socket_set_blocking(sock, FALSE);
        (void)g_socket_send(sock, "ok\n", 3, nullptr, nullptr);
    }
    g_io_stream_close(G_IO_STREAM(p->connection), nullptr, nullptr);
    g_object_unref(p->connection);
    g_object_unref(p->cancel);
    st->pending.erase(p);
    --st->waiting;
    delete p;
    // Comes last, when p is gone and the counts are right, so the callback may even destroy the
    // listener.
    if (request && st->on_request) st->on_request();
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto& st = *static_cast<std::shared_ptr<State>*>(data);
    auto* p = new Pending;
    p->state = st;
    // The service gives up its own reference after the signal, so the pending read needs one.
    p->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
    p->cancel = g_cancellable_new();
    p->deadline = g_timeout_source_new(st->deadline_ms);
    g_source_set_callback(p->deadline, on_deadline, p, nullptr);
    g_source_attach(p->deadline, st->context);
    st->pending.insert(p);
    ++st->waiting;
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), p->buf, sizeof p->buf,
                              G_PRIORITY_DEFAULT, p->cancel, on_read, p);
    return TRUE;
}

void free_state_ref(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }

}  // namespace

InstanceListener::InstanceListener(const std::string& socket_path, std::function<void()> on_request,
                                   std::chrono::milliseconds deadline)
    : state_(std::make_shared<State>()) {
    state_->on_request = std::move(on_request);
    state_->deadline_ms = static_cast<guint>(deadline.count());
    state_->context = g_main_context_ref_thread_default();
    ::unlink(socket_path.c_str());
    state_->service = g_socket_service_new();
    g_socket_service_stop(state_->service);  // started below, once the handler is in place
    GSocketAddress* addr = g_unix_socket_address_new(socket_path.c_str());
    GError* err = nullptr;
    gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(state_->service), addr, G_SOCKET_TYPE_STREAM,
                                                G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
    g_object_unref(addr);
    // A constructor that throws gets no destructor call, so the service and the context are
    // released by hand.
    if (!ok) {
        std::string text = err ? err->message : "could not listen";
        g_clear_error(&err);
        g_object_unref(state_->service);
        g_main_context_unref(state_->context);
        fail(text);
    }
    // The handler owns a heap copy of the shared pointer, which free_state_ref deletes when the
    // signal connection goes away.
    g_signal_connect_data(state_->service, "incoming", G_CALLBACK(on_incoming),
                          new std::shared_ptr<State>(state_), free_state_ref, GConnectFlags(0));
    g_socket_service_start(state_->service);
}

InstanceListener::~InstanceListener() {
    // Reads still under way end as cancelled on the main context and only clean up after themselves.
    state_->closed = true;
    g_socket_service_stop(state_->service);
    g_socket_listener_close(G_SOCKET_LISTENER(state_->service));
    // Cancelling does not run on_read inside this loop; it comes later from the context, so the
    // set is not changed while it is walked.
    for (Pending* p : state_->pending) g_cancellable_cancel(p->cancel);
    g_object_unref(state_->service);
    g_main_context_unref(state_->context);
}

std::size_t InstanceListener::waiting() const { return state_->waiting.load(); }

Asked ask_running_instance(const std::string& socket_path, std::chrono::milliseconds timeout) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* addr = g_unix_socket_address_new(socket_path.c_str());
    GSocketConnection* conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(addr), nullptr, nullptr);
    g_object_unref(addr);
    g_object_unref(client);
    if (!conn) return Asked::NoListener;
    GSocket* sock = g_socket_connection_get_socket(conn);
    // GSocket counts whole seconds and takes 0 as no limit, so the time is rounded up and kept at
    // 1 or more: 1500 ms gives 2, and 0 ms gives 1. The limit holds for each blocking call, not
    // for their sum.
    g_socket_set_timeout(sock, static_cast<guint>(std::max<long long>(1, (timeout.count() + 999) / 1000)));
    bool answered = false;
    if (g_socket_send(sock, "show\n", 5, nullptr, nullptr) == 5) {
        char buf[8];
        // Any byte counts as an answer; a timeout or a closed connection gives NoAnswer.
        answered = g_socket_receive(sock, buf, sizeof buf, nullptr, nullptr) > 0;
    }
    g_object_unref(conn);
    return answered ? Asked::Answered : Asked::NoAnswer;
}

}  // namespace dalvo::platform
