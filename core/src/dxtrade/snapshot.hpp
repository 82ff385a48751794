#pragma once

#include <chrono>
#include <optional>
#include <string>

// The phases of the push channel's initial snapshot, driven by the time passed in, so their
// deadlines can be tested without waiting.

namespace quenda::dxtrade {

using SteadyTime = std::chrono::steady_clock::time_point;

/// Main phase: up to 12 s until the first account list; then a 3 s settle phase that gathers
/// what follows it. A close or a read error ends the snapshot at once.
class SnapshotPhases {
  public:
    static constexpr std::chrono::seconds kMainPhase{12};
    static constexpr std::chrono::seconds kSettlePhase{3};

    enum class Phase { Main, Settle, Done };

    explicit SnapshotPhases(SteadyTime start) : deadline_(start + kMainPhase) {}

    Phase phase() const { return phase_; }
    const std::string& tracking_id() const { return tracking_id_; }

    /// How long the next read may wait at `now`: the read time-out, cut to the phase's deadline.
    /// Absent once the snapshot is over (the deadline has passed, or it ended otherwise).
    std::optional<std::chrono::milliseconds> next_wait(SteadyTime now,
                                                       std::chrono::milliseconds read_timeout);

    /// A text message was read and its messages applied at `now`. `tracking_id` is the frame's
    /// id, if any; `has_accounts` tells whether it held an account list.
    void on_text(SteadyTime now, const std::optional<std::string>& tracking_id, bool has_accounts);

    /// A close message or a read error other than a time-out.
    void on_end() { phase_ = Phase::Done; }

  private:
    Phase phase_ = Phase::Main;
    SteadyTime deadline_;
    std::string tracking_id_;
};

}  // namespace quenda::dxtrade
