/*
 * Feeds SnapshotPhases invented instants, so no test sleeps. Text frames go in through on_text,
 * and next_wait answers how long the next read may block, with nullopt meaning the snapshot is
 * over. The main phase lasts twelve seconds unless an account list arrives and swaps it for a
 * three-second settle.
 */
#include "dxtrade/snapshot.hpp"

#include <gtest/gtest.h>

namespace quenda::dxtrade {
namespace {

using namespace std::chrono_literals;
using Phase = SnapshotPhases::Phase;

constexpr auto kRead = std::chrono::milliseconds(15s);
const SteadyTime t0{};

TEST(SnapshotPhases, MainPhaseEndsAfterTwelveSecondsWithoutAccounts) {
    SnapshotPhases phases(t0);
    EXPECT_EQ(phases.next_wait(t0, kRead), std::chrono::milliseconds(12s));
    EXPECT_EQ(phases.next_wait(t0 + 11s, kRead), std::chrono::milliseconds(1s));
    // No time is left at the limit itself, yet the wait is one millisecond. The phase ends only
    // when the limit has passed.
    EXPECT_EQ(phases.next_wait(t0 + 12s, kRead), std::chrono::milliseconds(1));
    EXPECT_EQ(phases.next_wait(t0 + 12s + 1ms, kRead), std::nullopt);
    EXPECT_EQ(phases.phase(), Phase::Done);
}

TEST(SnapshotPhases, WaitsNeverExceedTheReadTimeout) {
    SnapshotPhases phases(t0);
    EXPECT_EQ(phases.next_wait(t0, 5s), std::chrono::milliseconds(5s));
}

TEST(SnapshotPhases, AccountsStartAThreeSecondSettleFromThatFrame) {
    SnapshotPhases phases(t0);
    phases.on_text(t0 + 1s, std::string("id-1"), false);
    phases.on_text(t0 + 2s, std::nullopt, true);
    EXPECT_EQ(phases.phase(), Phase::Settle);
    EXPECT_EQ(phases.next_wait(t0 + 2s, kRead), std::chrono::milliseconds(3s));
    // A second account list starts nothing new.
    phases.on_text(t0 + 4s, std::nullopt, true);
    // The settle ends at 2s + 3s = 5s, so one second is left. A restart at 4s would give three.
    EXPECT_EQ(phases.next_wait(t0 + 4s, kRead), std::chrono::milliseconds(1s));
    EXPECT_EQ(phases.next_wait(t0 + 5s + 1ms, kRead), std::nullopt);
    EXPECT_EQ(phases.tracking_id(), "id-1");
}

TEST(SnapshotPhases, TrackingIdReplacedInMainPhaseButOnlyFilledInSettle) {
    SnapshotPhases main(t0);
    main.on_text(t0, std::string("first"), false);
    // This frame's id is taken before its accounts start the settle, so it still replaces "first".
    main.on_text(t0, std::string("second"), true);
    EXPECT_EQ(main.tracking_id(), "second");
    main.on_text(t0 + 1s, std::string("third"), false);
    EXPECT_EQ(main.tracking_id(), "second");

    SnapshotPhases settle(t0);
    settle.on_text(t0, std::nullopt, true);
    settle.on_text(t0 + 1s, std::string("late"), false);
    settle.on_text(t0 + 2s, std::string("later"), false);
    EXPECT_EQ(settle.tracking_id(), "late");
}

TEST(SnapshotPhases, CloseOrErrorEndsAtOnce) {
    SnapshotPhases phases(t0);
    phases.on_end();
    EXPECT_EQ(phases.next_wait(t0, kRead), std::nullopt);
}

}  // namespace
}  // namespace quenda::dxtrade
