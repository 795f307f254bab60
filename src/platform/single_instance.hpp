#pragma once
// The socket that carries a second start's request to the running instance. The running instance reads
// each request without blocking its main loop: a client that connects and says nothing holds up
// neither the window nor the next, well-behaved start.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dalvo::platform {

class InstanceListener {
public:
    // Listens on a Unix socket at socket_path (a stale socket file there is replaced), dispatching on
    // the calling thread's default main context. Each connection that sends anything within the deadline
    // is answered "ok" and runs on_request there; one that sends nothing in time, or closes first, is
    // dropped. Fails with GIO's text when the socket cannot be made.
    InstanceListener(const std::string& socket_path, std::function<void()> on_request,
                     std::chrono::milliseconds deadline = std::chrono::seconds(2));
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Connections accepted whose request has not arrived yet (any thread may ask).
    std::size_t waiting() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The second start's side: connects, sends the request and waits up to timeout for the answer.
enum class Asked { NoListener, NoAnswer, Answered };
Asked ask_running_instance(const std::string& socket_path, std::chrono::milliseconds timeout);

}  // namespace dalvo::platform
