#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "commands.hpp"
#include "model.hpp"
#include "quenda/broker.hpp"
#include "quenda/channel.hpp"
#include "quenda/config.hpp"
#include "quenda/session.hpp"

namespace quenda::tui {

/// Runs one command against `handle` and describes its answer. `Reconnect` and `Quit` are not
/// handle operations and answer nothing here.
Outcome execute(const Command& command, BrokerHandle& handle);

/// A finished job: its outcome, and the new session of a reconnect.
struct Finished {
    Outcome outcome;
    std::optional<BrokerSession> session;
};

/// One thread that runs broker operations in the order they were asked for, off the UI thread.
class Worker {
  public:
    explicit Worker(Config config);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void submit(Command command, std::shared_ptr<BrokerHandle> handle);
    /// A finished job, without waiting.
    std::optional<Finished> poll();

  private:
    struct Job {
        Command command;
        std::shared_ptr<BrokerHandle> handle;
    };

    std::optional<Sender<Job>> jobs_;
    Receiver<Finished> finished_;
    std::thread thread_;
};

}  // namespace quenda::tui
