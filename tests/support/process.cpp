/*
 * Runs a program until it ends or its timeout passes, and returns its output, exit status and peak
 * memory. run_process opens two pipes, spawns the child, drains both pipes in one poll loop and
 * then reaps the child. Reading both together matters: a child blocked on a full stderr pipe would
 * never finish if only stdout were read. Failures to open a pipe, spawn, poll or wait surface as
 * std::system_error.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <system_error>

extern char** environ;

namespace quenda::test {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class Fd {
  public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Closes the descriptor held and takes ownership of the new one; the default -1 leaves nothing
    // to close later.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

void open_pipe(Pipe& pipe) {
    std::array<int, 2> fds{};
    // Close-on-exec keeps the pipe descriptors out of the child; only the copies on its stdout and
    // stderr survive, since dup2 clears the flag.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw_errno(errno, "pipe2");
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
}

// Entries of env win over the inherited environment: a value replaces or adds the variable,
// nullopt removes it. With HOME=/a inherited, a value of /b gives HOME=/b, and nullopt gives no
// HOME entry.
std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            merged.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : env) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> entries;
    entries.reserve(merged.size());
    for (const auto& [name, value] : merged) {
        entries.emplace_back(name).append("=").append(value);
    }
    return entries;
}

// The result borrows the strings' buffers, so texts must stay alive and unchanged while it is
// used. The closing null marks the end of the array for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

/// Reads what is available from `fd` into `sink`; false once the writing ends are all closed.
bool read_some(int fd, std::string& sink) {
    std::array<char, 4096> buffer{};
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(count));
        return true;
    }
    // An interrupted read counts as still open and is tried again after the next poll; end of file
    // and other errors both end the stream.
    return count < 0 && errno == EINTR;
}

/// Reaps `pid`; fills in its exit status and peak resident memory.
void wait_for(pid_t pid, ProcessResult& result) {
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throw_errno(errno, "wait4");
        }
    }
    result.peak_rss_kib = usage.ru_maxrss;
    // Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 =
    // 137.
    result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

std::vector<std::string> ProcessResult::err_lines() const {
    std::vector<std::string> lines;
    std::istringstream stream(err);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

ProcessResult run_process(const ProcessRequest& request) {
    Pipe out;
    Pipe err;
    open_pipe(out);
    open_pipe(err);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

    std::vector<std::string> argv_texts{request.program};
    argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
    auto argv = pointers(argv_texts);
    auto env_texts = environment(request.env);
    auto envp = pointers(env_texts);

    // The child starts with no signal blocked, whatever the runner blocked in this process: a
    // tmux server started with SIGCHLD blocked never reaps its panes' programs.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes,
                                      argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so that value is thrown.
    if (spawned != 0) {
        throw_errno(spawned, "cannot start " + request.program);
    }
    // The parent must drop its write ends, or the pipes would never report end of file and the
    // loop below could not end with the child.
    out.write.reset();
    err.write.reset();

    ProcessResult result;
    const auto deadline = request.timeout
                              ? std::optional(std::chrono::steady_clock::now() + *request.timeout)
                              : std::nullopt;
    std::array<pollfd, 2> fds{{{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        int wait_ms = -1;
        if (deadline) {
            // Rounding up keeps 0.4 ms from becoming a 0 ms wait that times out early. A deadline
            // already past is clamped to 0, because a negative timeout makes poll wait forever.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, "poll");
        }
        if (ready == 0) {
            // What the process wrote before the kill is kept.
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                !read_some(fds[i].fd, *sinks[i])) {
                // poll skips negative descriptors, so a finished stream drops out while the other
                // is still read; the loop ends once both are -1.
                fds[i].fd = -1;
            }
        }
    }
    wait_for(pid, result);
    return result;
}

}  // namespace quenda::test
