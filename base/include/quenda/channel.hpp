#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <tl/expected.hpp>

namespace quenda {

/// Why a receive returned no value.
enum class RecvError {
    Empty,         ///< nothing arrived (at once, or before the time-out)
    Disconnected,  ///< nothing queued and every sender is gone
};

namespace detail {

template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Receiver;

/// Sending end of an unbounded many-to-one channel. Copies are further senders; the channel is
/// disconnected for the receiver once the last one is destroyed.
template <typename T>
class Sender {
  public:
    Sender(const Sender& other) : core_(other.core_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { detach(); }

    /// Queues `value`; false (and the value dropped) once the receiver is gone.
    bool send(T value) {
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) {
                return false;
            }
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    void attach() {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) {
            return;
        }
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last) {
            core_->ready.notify_all();
        }
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

/// Receiving end: first-in first-out per sender. Destroying it makes every later send fail.
template <typename T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        core_ = std::move(other.core_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    /// Takes the next value without waiting.
    tl::expected<T, RecvError> try_recv() {
        std::lock_guard lock(core_->mutex);
        return take_locked();
    }

    /// Waits for the next value, at most `timeout`.
    template <typename Rep, typename Period>
    tl::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait_for(lock, timeout,
                              [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take_locked();
    }

    /// Waits for the next value until every sender is gone.
    tl::expected<T, RecvError> recv() {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take_locked();
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    tl::expected<T, RecvError> take_locked() {
        if (core_->queue.empty()) {
            return tl::unexpected(core_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
        }
        T value = std::move(core_->queue.front());
        core_->queue.pop_front();
        return value;
    }

    void close() {
        if (!core_) {
            return;
        }
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

/// Creates a channel with one sender and its receiver.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace quenda
