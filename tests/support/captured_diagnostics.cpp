/*
 * Collects diagnostic lines in a mutex-guarded list installed as the global sink, so a test can
 * read them while other threads are still writing.
 */
#include "captured_diagnostics.hpp"

#include <mutex>
#include <string_view>

#include "debug_switch.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::test {

class LineCollector final : public DiagnosticSink {
  public:
    void write(DiagnosticKind /*kind*/, std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }

    std::vector<std::string> lines() const {
        // The copy is made under the lock, so callers can search it while writers append.
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The initializer list saves the current debug setting before the body replaces it.
CapturedDiagnostics::CapturedDiagnostics(bool debug)
    : collector_(std::make_shared<LineCollector>()), debug_before_(debug_enabled()) {
    detail::set_debug_lines(debug);
    set_diagnostic_sink(collector_);
}

CapturedDiagnostics::~CapturedDiagnostics() {
    set_diagnostic_sink(nullptr);
    detail::set_debug_lines(debug_before_);
}

std::vector<std::string> CapturedDiagnostics::lines() const {
    return collector_->lines();
}

}  // namespace quenda::test
