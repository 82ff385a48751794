/*
 * Times the initial snapshot as a state machine without a clock of its own. The caller asks how
 * long to wait, reads, and reports each text message, which may move the phase and its deadline.
 */
#include "dxtrade/snapshot.hpp"

#include <algorithm>

namespace quenda::dxtrade {

std::optional<std::chrono::milliseconds> SnapshotPhases::next_wait(
    SteadyTime now, std::chrono::milliseconds read_timeout) {
    // At exactly the deadline the phase still runs.
    if (phase_ != Phase::Done && now > deadline_) {
        phase_ = Phase::Done;
    }
    if (phase_ == Phase::Done) {
        return std::nullopt;
    }
    // Rounding up and the 1 ms minimum avoid a zero wait; clamp needs `read_timeout` to be at
    // least 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
    return std::clamp(left, std::chrono::milliseconds(1), read_timeout);
}

void SnapshotPhases::on_text(SteadyTime now, const std::optional<std::string>& tracking_id,
                             bool has_accounts) {
    switch (phase_) {
        case Phase::Main:
            if (tracking_id) {
                tracking_id_ = *tracking_id;
            }
            if (has_accounts) {
                phase_ = Phase::Settle;
                // The settle time counts from the account list: one at 5 s ends the snapshot at 8
                // s.
                deadline_ = now + kSettlePhase;
            }
            break;
        case Phase::Settle:
            // Here an id only fills a gap, whereas in the main phase the latest one wins.
            if (tracking_id && tracking_id_.empty()) {
                tracking_id_ = *tracking_id;
            }
            break;
        case Phase::Done:
            break;
    }
}

}  // namespace quenda::dxtrade
