/*
 * Routes diagnostic lines to one process-wide sink, which is standard error until another is
 * installed. Notices are written unconditionally, debug lines only while an atomic flag is set;
 * both go through `write_line`.
 */
#include "quenda/diagnostics.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "debug_switch.hpp"
#include "utf8.hpp"

namespace quenda {
namespace {

class StandardErrorSink final : public DiagnosticSink {
  public:
    void write(DiagnosticKind /*kind*/, std::string_view line) override {
        std::string text(line);
        text.push_back('\n');
        // One call per line: stdio locks the stream, so lines from several threads never mix.
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

std::atomic<bool>& debug_flag() {
    // The environment is consulted once, on first use; later changes to the variable go unnoticed.
    static std::atomic<bool> flag{env_text("QUENDA_DEBUG").has_value()};
    return flag;
}

struct InstalledSink {
    std::mutex mutex;
    std::shared_ptr<DiagnosticSink> sink = std::make_shared<StandardErrorSink>();
};

InstalledSink& installed() {
    static InstalledSink instance;
    return instance;
}

void write_line(DiagnosticKind kind, std::string_view line) {
    // This copy keeps the sink alive if another thread replaces it meanwhile. Writing after the
    // lock is released lets a sink log or install another sink without deadlock, but also means
    // one sink can be called from several threads at once.
    std::shared_ptr<DiagnosticSink> sink;
    {
        InstalledSink& target = installed();
        std::lock_guard lock(target.mutex);
        sink = target.sink;
    }
    sink->write(kind, line);
}

}  // namespace

void set_diagnostic_sink(std::shared_ptr<DiagnosticSink> sink) {
    // A null sink restores standard error, so `write_line` can dereference without a check.
    if (!sink) {
        sink = std::make_shared<StandardErrorSink>();
    }
    InstalledSink& target = installed();
    std::lock_guard lock(target.mutex);
    target.sink = std::move(sink);
}

bool debug_enabled() {
    return debug_flag().load(std::memory_order_relaxed);
}

void enable_debug_lines() {
    debug_flag().store(true, std::memory_order_relaxed);
}

void diagnostic(std::string_view line) {
    write_line(DiagnosticKind::Notice, line);
}

void debug_line(std::string_view line) {
    if (debug_enabled()) {
        write_line(DiagnosticKind::Debug, line);
    }
}

namespace detail {

void set_debug_lines(bool on) {
    debug_flag().store(on, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace quenda
