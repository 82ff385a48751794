#pragma once

#include <memory>
#include <string_view>

namespace quenda {

enum class DiagnosticKind { Notice, Debug };

/// Where the library's stderr lines go.
class DiagnosticSink {
  public:
    virtual ~DiagnosticSink() = default;
    /// One line without its newline. Called from any library thread; implementations synchronise.
    virtual void write(DiagnosticKind kind, std::string_view line) = 0;
};

/// Installs the process's sink; nullptr restores the default (standard error, one line each).
void set_diagnostic_sink(std::shared_ptr<DiagnosticSink> sink);

/// True when QUENDA_DEBUG is set (read once) or after enable_debug_lines(). No lock.
bool debug_enabled();

/// Turns debug lines on for the rest of the process (a front end with a debug log calls it at
/// start).
void enable_debug_lines();

/// A Notice line, always written.
void diagnostic(std::string_view line);

/// A Debug line, written only when debug_enabled().
void debug_line(std::string_view line);

}  // namespace quenda
