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

/// How far senders may run ahead of a receiver that keeps reading. With `high_water` values
/// queued, a send waits until the receiver takes them (it takes the whole queue at once), at most
/// `max_wait`; a receiver that lets that time pass is not waited for again until it has taken the
/// queue, so a receiver that stops reading costs a sender one wait, never a hang. No pacing when
/// `high_water` is 0.
struct Pacing {
    std::size_t high_water = 0;
    std::chrono::milliseconds max_wait{0};
};

namespace detail {

template <typename T>
struct ChannelCore {
    explicit ChannelCore(Pacing chosen) : pacing(chosen) {}

    /// Called with `mutex` held by `lock` before a value is queued.
    void pace(std::unique_lock<std::mutex>& lock) {
        if (pacing.high_water == 0 || queue.size() < pacing.high_water || receiver_lagging) {
            return;
        }
        if (std::exchange(unannounced, 0) > 0) {
            ready.notify_one();
        }
        ++senders_waiting;
        receiver_lagging = !drained.wait_for(lock, pacing.max_wait, [&] {
            return queue.size() < pacing.high_water || !receiver_alive;
        });
        --senders_waiting;
    }

    /// Called with `mutex` held after the receiver took the queue.
    void taken() {
        receiver_lagging = false;
        if (senders_waiting > 0) {
            drained.notify_all();
        }
    }

    const Pacing pacing;
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable drained;
    std::deque<T> queue;
    std::size_t senders = 1;
    std::size_t senders_waiting = 0;
    bool receiver_alive = true;
    bool receiver_lagging = false;
    std::size_t unannounced = 0;  ///< values queued quietly since the receiver was last woken
};

}  // namespace detail

template <typename T>
class Receiver;

/// Sending end of a many-to-one channel, unbounded unless paced. Copies are further senders; the
/// channel is disconnected for the receiver once the last one is destroyed.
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

    /// Queues `value`, after a wait when the channel is paced and full; false (and the value
    /// dropped) once the receiver is gone.
    bool send(T value) { return queue(std::move(value), 1); }

    /// Queues `value` like `send` but leaves waking the receiver to `wake_receiver`, so that a
    /// burst of values costs the receiver one wake-up instead of one per value. Every
    /// `kQuietBurst`-th quiet value wakes it all the same, so that it takes a long burst while
    /// the rest is still coming, and the values waiting at once stay few.
    bool send_quietly(T value) { return queue(std::move(value), kQuietBurst); }

    static constexpr std::size_t kQuietBurst = 64;

    /// Wakes the receiver if values were queued quietly since it was last woken.
    void wake_receiver() {
        {
            std::lock_guard lock(core_->mutex);
            if (std::exchange(core_->unannounced, 0) == 0) {
                return;
            }
        }
        core_->ready.notify_one();
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(Pacing);

    /// Queues `value` and wakes the receiver once `wake_every` values are unannounced.
    bool queue(T value, std::size_t wake_every) {
        {
            std::unique_lock lock(core_->mutex);
            core_->pace(lock);
            if (!core_->receiver_alive) {
                return false;
            }
            core_->queue.push_back(std::move(value));
            if (++core_->unannounced < wake_every) {
                return true;
            }
            core_->unannounced = 0;
        }
        core_->ready.notify_one();
        return true;
    }

    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    void attach() {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) {
            return;
        }
        bool wake = false;
        {
            std::lock_guard lock(core_->mutex);
            const bool last = --core_->senders == 0;
            wake = std::exchange(core_->unannounced, 0) > 0 || last;
        }
        if (wake) {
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
        taken_ = std::move(other.taken_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    /// Stops receiving: queued values are dropped, waiting senders wake and every later send
    /// fails.
    void close() {
        if (!core_) {
            return;
        }
        taken_.clear();
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
        core_->drained.notify_all();
    }

    /// Takes the next value without waiting.
    tl::expected<T, RecvError> try_recv() {
        if (!taken_.empty()) {
            return next_taken();
        }
        std::lock_guard lock(core_->mutex);
        return take_locked();
    }

    /// Waits for the next value, at most `timeout`.
    template <typename Rep, typename Period>
    tl::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        if (!taken_.empty()) {
            return next_taken();
        }
        std::unique_lock lock(core_->mutex);
        core_->ready.wait_for(lock, timeout,
                              [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take_locked();
    }

    /// Waits for the next value until every sender is gone.
    tl::expected<T, RecvError> recv() {
        if (!taken_.empty()) {
            return next_taken();
        }
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take_locked();
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(Pacing);

    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    /// Takes every queued value at once, so that a receiver keeping up with a busy sender locks
    /// once per batch rather than once per value; returns the first.
    tl::expected<T, RecvError> take_locked() {
        if (core_->queue.empty()) {
            return tl::unexpected(core_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
        }
        std::swap(taken_, core_->queue);
        core_->taken();
        return next_taken();
    }

    T next_taken() {
        T value = std::move(taken_.front());
        taken_.pop_front();
        return value;
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
    std::deque<T> taken_;  ///< taken from the queue, not yet handed out
};

/// Creates a channel with one sender and its receiver.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(Pacing pacing = {}) {
    auto core = std::make_shared<detail::ChannelCore<T>>(pacing);
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace quenda
