/*
 * Hands values from one or more sending threads to a receiver through a queue guarded by one
 * mutex. Both ends share ownership of that state, so either may be destroyed first. Senders count
 * themselves in and out, and the receiver reads that count to tell a quiet channel from a finished
 * one.
 */
#pragma once
// An unbounded multi-producer channel. The receiving side learns when every sending end is gone.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace dalvo {

template <class T>
class Channel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<T> queue;
        int senders = 0;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) {
            std::lock_guard<std::mutex> g(s_->mutex);
            ++s_->senders;
        }
        // Delegates so that the copy is counted too. There is no move constructor: moving a Sender
        // copies it, and the source counts until destroyed.
        Sender(const Sender& o) : Sender(o.s_) {}
        Sender& operator=(const Sender&) = delete;
        ~Sender() {
            std::lock_guard<std::mutex> g(s_->mutex);
            // The last sender wakes a waiting receiver, which then reports Closed without sitting
            // out its timeout.
            if (--s_->senders == 0) s_->cv.notify_all();
        }
        void send(T v) {
            std::lock_guard<std::mutex> g(s_->mutex);
            s_->queue.push_back(std::move(v));
            s_->cv.notify_one();
        }

    private:
        std::shared_ptr<Shared> s_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        enum class Status { Value, Timeout, Closed };
        // Waits up to `timeout` for a message; Closed once the queue is empty and no sender is left.
        Status recv(T& out, std::chrono::milliseconds timeout) {
            std::unique_lock<std::mutex> g(s_->mutex);
            s_->cv.wait_for(g, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
            // The queue is looked at before the sender count, so messages left by departed senders
            // are still delivered.
            if (!s_->queue.empty()) {
                out = std::move(s_->queue.front());
                s_->queue.pop_front();
                return Status::Value;
            }
            return s_->senders == 0 ? Status::Closed : Status::Timeout;
        }

    private:
        std::shared_ptr<Shared> s_;
    };

    static std::pair<std::unique_ptr<Sender>, Receiver> make() {
        auto s = std::make_shared<Shared>();
        return {std::make_unique<Sender>(s), Receiver(s)};
    }
};

}  // namespace dalvo
