#include "quenda/channel.hpp"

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
    std::vector<int> next(kSenders, 0);
    int received = 0;
    while (auto item = rx.recv()) {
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

}  // namespace
}  // namespace quenda
