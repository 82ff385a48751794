#include "quenda/diagnostics.hpp"

#include <cstdio>
#include <mutex>

#include "utf8.hpp"

namespace quenda {
namespace {

struct Sink {
    std::mutex mutex;
    bool capturing = false;
    bool forced_debug = false;
    std::vector<std::string> captured;
};

Sink& sink() {
    static Sink instance;
    return instance;
}

bool debug_from_environment() {
    static const bool enabled = env_text("QUENDA_DEBUG").has_value();
    return enabled;
}

}  // namespace

bool debug_enabled() {
    Sink& s = sink();
    {
        std::lock_guard lock(s.mutex);
        if (s.capturing) {
            return s.forced_debug;
        }
    }
    return debug_from_environment();
}

void diagnostic(std::string_view line) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.capturing) {
        s.captured.emplace_back(line);
        return;
    }
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

DiagnosticCapture::DiagnosticCapture(bool debug) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.capturing = true;
    s.forced_debug = debug;
    s.captured.clear();
}

DiagnosticCapture::~DiagnosticCapture() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.capturing = false;
    s.captured.clear();
}

std::vector<std::string> DiagnosticCapture::lines() const {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    return s.captured;
}

}  // namespace quenda
