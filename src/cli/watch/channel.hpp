#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// An unbounded multi-producer, single-consumer channel. The channel closes
// when the last Sender is destroyed; messages already sent can still be
// received after that.
namespace quarn::cli {

enum class RecvStatus { Message, Empty, Timeout, Closed };

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone; the message is then dropped.
    bool send(T value) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    void attach() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;  // moved from
        bool closed = false;
        {
            std::lock_guard lock(state_->mutex);
            closed = --state_->senders == 0;
        }
        if (closed) state_->ready.notify_all();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }

    // Blocks until a message arrives (Message) or every sender is gone and
    // the queue is empty (Closed).
    [[nodiscard]] RecvStatus recv(std::optional<T>* out = nullptr) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(out);
    }

    // Like recv, but gives up with Timeout after `timeout`.
    template <typename Rep, typename Period>
    [[nodiscard]] RecvStatus recv_timeout(std::chrono::duration<Rep, Period> timeout, std::optional<T>* out = nullptr) {
        std::unique_lock lock(state_->mutex);
        const bool woke =
            state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!woke) return RecvStatus::Timeout;
        return take(out);
    }

    // Never blocks: Message, Empty while senders remain, or Closed.
    [[nodiscard]] RecvStatus try_recv(std::optional<T>* out = nullptr) {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty() && state_->senders > 0) return RecvStatus::Empty;
        return take(out);
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Called with the lock held.
    RecvStatus take(std::optional<T>* out) {
        if (state_->queue.empty()) return RecvStatus::Closed;
        if (out) *out = std::move(state_->queue.front());
        state_->queue.pop_front();
        return RecvStatus::Message;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace quarn::cli
