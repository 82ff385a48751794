/*
 * Checks where notice and debug lines go: to an installed sink, or to standard error when none is
 * set. The sink and the debug switch are global and outlast a single test, so the fixture sets
 * both through install and puts them back in TearDown. A test installs first, then writes with
 * diagnostic and debug_line, and finally reads the recorded lines back. The last test does this
 * while a second thread is writing.
 */
#include "quenda/diagnostics.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "debug_switch.hpp"

namespace quenda {
namespace {

class RecordingSink final : public DiagnosticSink {
  public:
    // May run on a writer thread while the test thread reads, so both sides take the mutex. The
    // view is copied into a string, because the caller's text need not outlive the call.
    void write(DiagnosticKind kind, std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(kind, line);
    }
    // Returns a copy made under the lock, so the caller can compare it while writes go on.
    std::vector<std::pair<DiagnosticKind, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<DiagnosticKind, std::string>> lines_;
};

// Installs a recording sink with debug lines as asked; restores the default afterwards.
class Diagnostics : public ::testing::Test {
  protected:
    void install(bool debug) {
        detail::set_debug_lines(debug);
        set_diagnostic_sink(sink_);
    }
    // Runs after a failed assertion too, so a recording sink or an enabled debug switch does not
    // leak into the next test.
    void TearDown() override {
        set_diagnostic_sink(nullptr);
        detail::set_debug_lines(false);
    }
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(Diagnostics, SinkReceivesEachLineWithItsKindAndNoNewline) {
    struct Case {
        bool debug;
        std::vector<std::pair<DiagnosticKind, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {false, {{DiagnosticKind::Notice, "[ibkr] notice"}}},
        {true, {{DiagnosticKind::Notice, "[ibkr] notice"}, {DiagnosticKind::Debug, "[ws] debug"}}},
    };
    for (const Case& c : cases) {
        // A fresh sink for each case, set before install hands it over; otherwise the second case
        // would also hold the first one's notice.
        sink_ = std::make_shared<RecordingSink>();
        install(c.debug);
        EXPECT_EQ(debug_enabled(), c.debug);
        diagnostic("[ibkr] notice");
        debug_line("[ws] debug");
        EXPECT_EQ(sink_->lines(), c.expected) << "debug=" << c.debug;
    }
}

TEST_F(Diagnostics, NullSinkRestoresStandardErrorOneLineEach) {
    install(true);
    set_diagnostic_sink(nullptr);
    ::testing::internal::CaptureStderr();
    diagnostic("[auth] one");
    debug_line("[state] two");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[auth] one\n[state] two\n");
    EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(Diagnostics, EnableDebugLinesTurnsThemOn) {
    install(false);
    // Written while debug lines are off, so it must be dropped at once and not held back until
    // they are enabled.
    debug_line("[ws] dropped");
    enable_debug_lines();
    EXPECT_TRUE(debug_enabled());
    debug_line("[ws] kept");
    EXPECT_EQ(sink_->lines(), (std::vector<std::pair<DiagnosticKind, std::string>>{
                                  {DiagnosticKind::Debug, "[ws] kept"}}));
}

// Lines written while another thread swaps sinks land whole in one of them, none lost.
TEST_F(Diagnostics, SwappingSinksWhileWritingLosesNoLine) {
    install(false);
    auto second = std::make_shared<RecordingSink>();
    // A constant expression, which is why the lambda can read it without capturing it.
    constexpr int kLines = 2000;
    std::thread writer([] {
        for (int i = 0; i < kLines; ++i) {
            diagnostic("[ibkr] line");
        }
    });
    for (int i = 0; i < 200; ++i) {
        set_diagnostic_sink(i % 2 == 0 ? std::shared_ptr<DiagnosticSink>(second)
                                       : std::shared_ptr<DiagnosticSink>(sink_));
    }
    set_diagnostic_sink(sink_);
    writer.join();
    // Read after the join, when no write is pending. A line lost or delivered twice during a swap
    // would change the sum from 2000.
    EXPECT_EQ(sink_->lines().size() + second->lines().size(), static_cast<std::size_t>(kLines));
}

}  // namespace
}  // namespace quenda
