/*
 * Pins down what both ends of a channel may rely on: order, the difference between an empty and a
 * disconnected channel, quiet sends and pacing. Each test builds its own pair with make_channel.
 * Where the end of a handle matters, the handle is moved into a short scope that destroys it at a
 * chosen moment. Several threaded tests sleep briefly so that the other side is already waiting
 * when the interesting step happens.
 */
#include "quenda/channel.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quenda {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndReportsEmptyWithoutWaiting) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.recv_timeout(10ms).value(), 2);
    EXPECT_EQ(rx.recv_timeout(10ms).error(), RecvError::Empty);
}

// Empty means that a sender still exists, Disconnected that none does and the queue is drained.
// Dropping the copy leaves tx, so after 7 the channel is merely empty. Once tx is gone too, 8
// still comes out before the disconnect.
TEST(Channel, DisconnectsOnlyAfterLastSenderAndQueuedValues) {
    auto [tx, rx] = make_channel<int>();
    {
        Sender<int> copy = tx;
        ASSERT_TRUE(copy.send(7));
    }
    EXPECT_EQ(rx.try_recv().value(), 7);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    ASSERT_TRUE(tx.send(8));
    { Sender<int> last = std::move(tx); }
    EXPECT_EQ(rx.recv().value(), 8);  // queued values survive the senders
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv_timeout(1s).error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    { Receiver<int> gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
}

TEST(Channel, ManySendersOneReceiverKeepPerSenderOrder) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 5000;
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([sender = tx, s]() mutable {
            for (int i = 0; i < kPerSender; ++i) {
                sender.send({s, i});
            }
        });
    }
    { auto drop = std::move(tx); }
    // tx had to be dropped first: it would count as a live sender, and the loop below would never
    // see the disconnect that ends it.
    std::vector<int> next(kSenders, 0);
    int received = 0;
    while (auto item = rx.recv()) {
        // Values of different senders may interleave, so order is checked per sender: next[s]
        // holds the number due from s, and a lost, repeated or swapped value breaks the match.
        EXPECT_EQ(item->second, next[item->first]++);
        ++received;
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(received, kSenders * kPerSender);
}

TEST(Channel, BlockedReceiverWakesWhenLastSenderLeaves) {
    auto [tx, rx] = make_channel<int>();
    std::thread sender([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto drop = std::move(tx);
    });
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
    sender.join();
}

// wake_receiver announces 1 and 2, but 3 gets no such call, so the sender's departure has to
// deliver it before Disconnected is reported. A receiver that starts late gets the same results,
// as it finds the values queued.
TEST(Channel, QuietValuesReachAWaitingReceiverOnWakeOrWhenTheSenderLeaves) {
    auto [tx, rx] = make_channel<int>();
    std::thread receiver([&rx = rx] {
        EXPECT_EQ(rx.recv().value(), 1);
        EXPECT_EQ(rx.recv().value(), 2);
        EXPECT_EQ(rx.recv().value(), 3);
        EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
    });
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tx.send_quietly(1));
    ASSERT_TRUE(tx.send_quietly(2));
    tx.wake_receiver();
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tx.send_quietly(3));
    { Sender<int> gone = std::move(tx); }
    receiver.join();
}

TEST(Channel, ALongQuietBurstWakesTheReceiverUnasked) {
    auto [tx, rx] = make_channel<int>();
    constexpr auto kBurst = static_cast<int>(Sender<int>::kQuietBurst);
    std::atomic<int> received = 0;
    std::thread receiver([&rx = rx, &received] {
        for (int expected = 0; expected < kBurst; ++expected) {
            EXPECT_EQ(rx.recv().value(), expected);
            ++received;
        }
    });
    std::this_thread::sleep_for(20ms);  // the receiver waits
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_TRUE(tx.send_quietly(i));
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;  // long, for a loaded machine
    // Polling with a deadline turns a missing wake-up into a failed count instead of a test that
    // hangs in join.
    while (received < kBurst && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(received, kBurst);
    tx.wake_receiver();  // lets the receiver finish should the burst not have woken it
    receiver.join();
}

// With room for two, 0 and 1 go in unannounced and 2 can find the queue full. The sender must then
// wake the receiver before it blocks, or both would sleep towards the one-hour limit.
TEST(PacedChannel, AQuietSenderWakesTheReceiverBeforeWaitingForRoom) {
    auto [tx, rx] = make_channel<int>(Pacing{2, 1h});
    std::thread receiver([&rx = rx] {
        for (int expected = 0; expected < 5; ++expected) {
            EXPECT_EQ(rx.recv().value(), expected);
        }
    });
    std::this_thread::sleep_for(20ms);  // the receiver waits, and only a wake-up ends that
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(tx.send_quietly(i));
    }
    // The last values may still sit in the queue unannounced, so the receiver needs this call to
    // reach 4.
    tx.wake_receiver();
    receiver.join();
}

TEST(PacedChannel, SenderWaitsUntilTheReceiverTakesTheQueue) {
    auto [tx, rx] = make_channel<int>(Pacing{4, 1h});
    std::atomic<int> sent = 0;
    std::thread sender([&tx = tx, &sent] {
        for (int i = 0; i < 8; ++i) {
            tx.send(i);
            ++sent;
        }
    });
    while (sent < 4) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent, 4);               // the fifth value waits for room
    EXPECT_EQ(rx.recv().value(), 0);  // takes 0 to 3 from the queue
    // That one receive freed all four places, so 4 to 7 fit and the sender ends without another
    // receive.
    sender.join();
    for (int expected = 1; expected < 8; ++expected) {
        EXPECT_EQ(rx.try_recv().value(), expected);
    }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

// With room for two, 0 and 1 enter at once, 2 waits the full second, and 3 to 9 go in without a
// wait of their own because nothing has been read since.
TEST(PacedChannel, ReceiverThatStopsReadingCostsOneWaitAndLosesNothing) {
    auto [tx, rx] = make_channel<int>(Pacing{2, 1s});
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(tx.send(i));
    }
    // One wait of a second, not eight; far below eight even on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    for (int expected = 0; expected < 10; ++expected) {
        EXPECT_EQ(rx.try_recv().value(), expected);
    }
    EXPECT_TRUE(tx.send(10));  // caught up: paced again, with room
}

// 0 takes the only place, so the second send blocks with an hour to go; close must end that wait
// and make send return false.
TEST(PacedChannel, ClosingTheReceiverWakesAWaitingSender) {
    auto [tx, rx] = make_channel<int>(Pacing{1, 1h});
    ASSERT_TRUE(tx.send(0));
    std::thread sender([&tx = tx] { EXPECT_FALSE(tx.send(1)); });
    std::this_thread::sleep_for(20ms);
    rx.close();
    sender.join();
}

}  // namespace
}  // namespace quenda
