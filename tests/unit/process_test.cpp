/*
 * Runs real child processes through run_process and checks what comes back: output, error lines,
 * exit status, environment changes, timeout, and the exception when nothing could be started.
 */
#include "process.hpp"

#include <stdlib.h>

#include <chrono>
#include <string>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenda::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

ProcessRequest shell(const std::string& script) {
    ProcessRequest request;
    request.program = "/bin/sh";
    // After `-c script`, sh takes the next word as $0, so "first arg" is $1 and "$HOME" is $2. The
    // latter must arrive unexpanded.
    request.args = {"-c", script, "sh", "first arg", "$HOME"};
    return request;
}

TEST(RunProcess, CapturesBothStreamsStatusAndArgumentsWithoutAShell) {
    const auto result =
        run_process(shell("printf '%s|%s' \"$1\" \"$2\"; printf 'e1\\ne2\\n' >&2; exit 3"));
    EXPECT_EQ(result.out, "first arg|$HOME");
    EXPECT_THAT(result.err_lines(), ElementsAre("e1", "e2"));
    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(result.timed_out);
}

TEST(RunProcess, ChangesOnlyTheNamedVariables) {
    ASSERT_EQ(::setenv("QUENDA_PROCESS_TEST_KEPT", "kept", 1), 0);
    ASSERT_EQ(::setenv("QUENDA_PROCESS_TEST_GONE", "gone", 1), 0);
    // `${NAME-unset}` prints "unset" only for a variable that does not exist, not for an empty
    // one. The final cat ends at once only if standard input is empty.
    auto request =
        shell("echo \"$QUENDA_PROCESS_TEST_KEPT ${QUENDA_PROCESS_TEST_GONE-unset} $HOME\"; cat");
    request.env = {{"QUENDA_PROCESS_TEST_GONE", std::nullopt}, {"HOME", "/nowhere"}};
    const auto result = run_process(request);
    EXPECT_EQ(result.out, "kept unset /nowhere\n") << "standard input is empty";
    EXPECT_EQ(result.status, 0);
}

TEST(RunProcess, KillsAProcessThatOutlivesItsTimeout) {
    // exec replaces the shell with sleep, so no separate child is left holding the output pipe
    // after the kill.
    auto request = shell("echo started; exec sleep 30");
    request.timeout = 200ms;
    const auto result = run_process(request);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.out, "started\n");
    // Death by a signal is reported as 128 plus its number, here 137 for SIGKILL.
    EXPECT_EQ(result.status, 128 + 9);
}

TEST(RunProcess, ThrowsWhenTheProgramCannotStart) {
    ProcessRequest request;
    request.program = "/nonexistent/program";
    EXPECT_THROW(run_process(request), std::system_error);
}

}  // namespace
}  // namespace quenda::test
