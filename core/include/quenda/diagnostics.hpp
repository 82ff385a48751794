#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenda {

/// True when QUENDA_DEBUG is set (to any value, the empty one included). Read once per process.
bool debug_enabled();

/// Writes one diagnostic line (a newline is added) to standard error, or to the active capture.
void diagnostic(std::string_view line);

/// Writes `line` only when debugging is on.
inline void debug_line(std::string_view line) {
    if (debug_enabled()) {
        diagnostic(line);
    }
}

/// For tests: while alive, diagnostic lines are collected instead of written, and debugging is
/// forced to `debug`. One capture at a time.
class DiagnosticCapture {
  public:
    explicit DiagnosticCapture(bool debug);
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    /// The lines written so far, without their newlines.
    std::vector<std::string> lines() const;
};

}  // namespace quenda
