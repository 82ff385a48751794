#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quenda::test {

/// One run of a program: no shell is involved, standard input is /dev/null.
struct ProcessRequest {
    std::string program;                 ///< path of the executable (not searched in PATH)
    std::vector<std::string> args = {};  ///< arguments after the program name
    /// Changes to the inherited environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env = {};
    /// When set, the process is killed (SIGKILL) once this much time has passed.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
};

/// What the run produced.
struct ProcessResult {
    std::string out;
    std::string err;
    /// The exit status, or 128 + the signal number when a signal ended the process.
    int status = 0;
    bool timed_out = false;
    /// The largest resident set the process had, in KiB (getrusage's ru_maxrss of the child).
    long peak_rss_kib = 0;

    /// `err` split into lines, without their newlines.
    std::vector<std::string> err_lines() const;
};

/// Runs `request` to its end and captures both output streams. Throws std::system_error when the
/// program cannot be started.
ProcessResult run_process(const ProcessRequest& request);

}  // namespace quenda::test
