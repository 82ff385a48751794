/*
 * Runs the terminal front end from loading the configuration to the exit status. run_app routes
 * the library's diagnostics into a feed and calls run_screens, which animates a connecting screen
 * while a second thread connects, then hands the session to TradingScreen. That class loops over
 * input, queued events and redraws, and passes broker commands to a worker. Both loops poll
 * stop_requested, so a signal ends either of them. Closing messages travel out in an Ending,
 * because they must wait until the terminal is restored and standard error is no longer captured.
 */
#include "app.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "log_feed.hpp"
#include "model.hpp"
#include "quenda/connect.hpp"
#include "quenda/diagnostics.hpp"
#include "stderr_capture.hpp"
#include "terminal.hpp"
#include "view.hpp"
#include "worker.hpp"

namespace quenda::tui {
namespace {

// Set by the signal handler and by the cancel keys of the connecting screen; both screen loops
// poll it.
std::atomic<bool> stop_requested{false};

// Stores a flag and nothing else, because closing the terminal or joining threads is not allowed
// inside a signal handler.
extern "C" void request_stop(int /*signal*/) {
    stop_requested = true;
}

void install_signal_handlers() {
    // The empty braces zero sa_flags, so SA_RESTART is off and a blocking system call can return
    // early when a signal arrives.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

// Steady time does not jump when the wall clock is set, so differences between two readings are
// reliable. The absolute value has no calendar meaning.
std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Events applied per pass of the loop, so keys and redraws go on under a flood of quotes.
constexpr int kEventsPerPass = 20000;
/// The header shows the age of the last event in seconds: redraw at least this often.
constexpr std::int64_t kIdleRedrawMs = 1000;

// The fallback address affects the displayed text alone: connect receives the whole configuration,
// not this string.
std::string target_of(const Config& config) {
    if (config.broker.broker_type == BrokerType::Ibkr) {
        return config.broker.gateway_address.value_or("127.0.0.1:4002");
    }
    return config.broker.base_url;
}

Grid connecting_screen(int width, int height, const std::string& target, std::int64_t elapsed_ms) {
    Grid grid(width, height);
    const std::string lines[] = {
        fmt::format("Connecting to {}...", target),
        fmt::format("{}.{}s", elapsed_ms / 1000, (elapsed_ms / 100) % 10),
        "Ctrl+C cancels",
    };
    // Centres three rows: a height of 24 puts them at 11, 12 and 13. In a tiny window y can be
    // negative, which Grid::put ignores.
    int y = height / 2 - 1;
    for (const std::string& line : lines) {
        // At width 80 the 14 characters of the last line start at column 33. A line wider than the
        // window starts at 0 and is cut at the right edge.
        const int x = std::max(0, (width - static_cast<int>(line.size())) / 2);
        grid.put(x, y++, line, Style::Normal, width - x);
    }
    return grid;
}

/// How a screen run ended, for the lines printed after the terminal is restored.
struct Ending {
    int status = 0;
    std::string message;     ///< printed to standard error when not empty
    bool abandoned = false;  ///< a connect thread is still running: leave without cleanup
};

/// Appends the library's lines (debug lines included) to the debug log file, when one is
/// configured.
class DebugLogFile {
  public:
    explicit DebugLogFile(const std::optional<std::string>& path) {
        if (path) {
            // Appending keeps the lines of earlier runs. Mode 0600 applies when the file is
            // created and limits it to its owner.
            const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                file_ = ::fdopen(fd, "a");
            } else {
                // A log that cannot be opened does not stop the program: write does nothing and
                // run_screens shows this text among the startup lines.
                problem_ = fmt::format("Cannot open the debug log {}", *path);
            }
        }
    }
    ~DebugLogFile() {
        if (file_) {
            std::fclose(file_);
        }
    }
    // A copy would close the same FILE twice.
    DebugLogFile(const DebugLogFile&) = delete;
    DebugLogFile& operator=(const DebugLogFile&) = delete;

    void write(const LogLine& line) {
        if (file_) {
            std::fprintf(file_, "%s\n", line.text.c_str());
            // Flushing per line hands it to the system at once, so it survives an abrupt end of
            // the process.
            std::fflush(file_);
        }
    }
    const std::optional<std::string>& problem() const { return problem_; }

  private:
    std::FILE* file_ = nullptr;
    std::optional<std::string> problem_;
};

// Owns the model, the broker handle, the event receiver with its thread, and the worker. The
// terminal, configuration, feed and debug log are borrowed and must outlive it. The model is
// changed on the thread that calls run.
class TradingScreen {
  public:
    TradingScreen(Terminal& terminal, const Config& config, LogFeed& feed, DebugLogFile& debug_log,
                  BrokerSession session, std::vector<std::string> startup_lines)
        : terminal_(terminal),
          config_(config),
          feed_(feed),
          debug_log_(debug_log),
          worker_(config) {
        model_.broker = config.broker.broker_type;
        model_.target = target_of(config);
        const auto [width, height] = terminal.size();
        model_.width = width;
        model_.height = height;
        HotkeyTable table = bind_hotkeys(config.hotkeys, reserved_keys());
        model_.hotkeys = std::move(table.hotkeys);
        // Log order follows time: connect diagnostics, then startup lines, then hotkey problems,
        // and last whatever adopt reports.
        for (LogLine& line : feed_.take()) {  // what the library wrote while connecting
            debug_log_.write(line);
            add_log(model_, line.kind, std::move(line.text));
        }
        for (std::string& line : startup_lines) {
            add_log(model_, LogLine::Kind::Info, std::move(line));
        }
        for (std::string& problem : table.problems) {
            add_log(model_, LogLine::Kind::Error, std::move(problem));
        }
        adopt(std::move(session));
    }

    // Runs on an exception too. Destroying a std::thread that is still joinable would terminate
    // the process.
    ~TradingScreen() { shut_down(); }
    TradingScreen(const TradingScreen&) = delete;
    TradingScreen& operator=(const TradingScreen&) = delete;

    void run() {
        // A configured refresh of 0 becomes 1 ms, so the loop does not spin without waiting.
        const auto refresh =
            static_cast<std::int64_t>(std::max<std::uint64_t>(config_.tui.refresh_ms, 1));
        std::int64_t last_draw = 0;
        bool dirty = true;
        bool quit = false;
        while (!quit && !stop_requested) {
            std::int64_t now = steady_ms();
            // With a refresh of 50, a last draw at 1000 and now at 1020, a dirty screen waits 30
            // ms. A clean one is due at 2000, but its 980 ms are clamped to 50 so that queued
            // events are still picked up promptly.
            const std::int64_t due = dirty ? last_draw + refresh : last_draw + kIdleRedrawMs;
            const Input input =
                terminal_.read(static_cast<int>(std::clamp<std::int64_t>(due - now, 0, refresh)));
            if (input.kind == Input::Kind::Resize) {
                std::tie(model_.width, model_.height) = terminal_.size();
                dirty = true;
            } else if (input.kind == Input::Kind::Key) {
                for (Command& command : handle_key(model_, input.key)) {
                    // Quit sets a flag instead of returning, so other commands from the same key
                    // are still submitted and the pass is completed.
                    if (std::holds_alternative<command::Quit>(command)) {
                        quit = true;
                    } else {
                        worker_.submit(std::move(command), handle_);
                    }
                }
                dirty = true;
            }
            // drain must stand on the left: with the operands swapped, a dirty screen would
            // short-circuit the call and leave the queues unread for that pass.
            dirty = drain() || dirty;
            // Read the clock again, since waiting for input and draining both took time.
            now = steady_ms();
            // Changes that arrive within one refresh interval share a single draw; without changes
            // the idle limit still forces one.
            if ((dirty && now - last_draw >= refresh) || now - last_draw >= kIdleRedrawMs) {
                model_.now_ms = now;
                terminal_.draw(render(model_));
                last_draw = now;
                dirty = false;
            }
        }
    }

  private:
    // Takes over a connected session, both the first one and one that the worker delivers later.
    // The handle is stored before the stream starts, so it stays available even when the start
    // fails.
    void adopt(BrokerSession session) {
        model_.state = std::move(session.state);
        model_.last_event_ms = steady_ms();  // the connect's snapshot
        handle_ = std::move(session.handle);
        // start is called on an rvalue: the streamer is given up here and must not be used again.
        auto stream = std::move(*session.streamer).start();
        if (!stream) {
            model_.stream = StreamState::Ended;
            add_log(model_, LogLine::Kind::Error,
                    fmt::format("The event stream did not start: {}", stream.error().display()));
            return;
        }
        events_.emplace(std::move(stream->events));
        stream_thread_ = std::move(stream->thread);
        model_.stream = StreamState::Live;
        // Subscriptions are requested anew for each adopted session whose stream started, and
        // counted in in_flight before they are queued.
        for (const std::string& symbol : model_.watchlist) {
            ++model_.in_flight;
            worker_.submit(command::Subscribe{symbol}, handle_);
        }
    }

    /// Applies what arrived from the stream, the worker and the diagnostics; true when anything
    /// did.
    bool drain() {
        bool changed = false;
        if (events_) {
            const std::int64_t now = steady_ms();
            // The limit spreads a backlog: 50000 queued events take three passes of 20000, 20000
            // and 10000, with input handled in between.
            for (int i = 0; i < kEventsPerPass; ++i) {
                auto event = events_->try_recv();
                if (event) {
                    apply_event(model_, std::move(*event), now);
                    changed = true;
                    continue;
                }
                // Other errors just end the batch. After stream_ended the receiver is gone, so the
                // loop must break before it dereferences events_ again.
                if (event.error() == RecvError::Disconnected) {
                    stream_ended();
                    changed = true;
                }
                break;
            }
        }
        // The library's lines about an operation come before the operation's own answer.
        for (LogLine& line : feed_.take()) {
            // Write to the file first, because the next line moves the text into the model.
            debug_log_.write(line);
            add_log(model_, line.kind, std::move(line.text));
            changed = true;
        }
        while (auto finished = worker_.poll()) {
            // A new session is adopted before its outcome is applied, so the outcome acts on the
            // new state and not on one about to be replaced.
            if (finished->session) {
                adopt(std::move(*finished->session));
            }
            apply_outcome(model_, std::move(finished->outcome));
            changed = true;
        }
        return changed;
    }

    // Dropping the receiver keeps later passes from reporting the same end again. Joining empties
    // the thread object, so adopt can assign a new thread to it.
    void stream_ended() {
        events_.reset();
        if (stream_thread_.joinable()) {
            stream_thread_.join();
        }
        model_.stream = StreamState::Ended;
        add_log(model_, LogLine::Kind::Error, "The event stream ended; r reconnects");
    }

    // Disconnecting comes before the join that waits for the stream thread. The terminal is closed
    // before that wait, so a slow join does not hold the user's screen.
    void shut_down() {
        if (handle_) {
            handle_->disconnect();
        }
        events_.reset();
        terminal_.close();
        if (stream_thread_.joinable()) {
            stream_thread_.join();
        }
    }

    Terminal& terminal_;
    const Config& config_;
    LogFeed& feed_;
    DebugLogFile& debug_log_;
    Model model_;
    std::shared_ptr<BrokerHandle> handle_;
    std::optional<Receiver<BrokerEvent>> events_;
    std::thread stream_thread_;
    // Declared last, so it is destroyed first, while the other members still exist.
    Worker worker_;
};

Ending run_screens(const Config& config, LogFeed& feed) {
    Terminal terminal;
    const char* no_color = std::getenv("NO_COLOR");
    // NO_COLOR counts when it is set to a non-empty value; an empty one is treated as unset.
    auto [theme, theme_problem] =
        choose_theme(config.theme, terminal.has_colors(), no_color && *no_color != '\0');
    terminal.use_theme(theme);
    DebugLogFile debug_log(config.tui.debug_log);

    auto [sender, receiver] = make_channel<Result<BrokerSession>>();
    // The thread gets its own copy of the configuration and owns the sender, because after a
    // cancel it may outlive this function and its locals.
    std::thread connector(
        [config, sender = std::move(sender)]() mutable { sender.send(quenda::connect(config)); });
    const std::string target = target_of(config);
    const std::int64_t start = steady_ms();
    std::optional<Result<BrokerSession>> connected;
    while (!connected) {
        // A joinable thread must be joined or detached before its destructor runs. Joining would
        // wait for the connect to finish, so it is detached and the result is marked abandoned.
        if (stop_requested) {
            terminal.close();
            connector.detach();
            return {1, "Connection cancelled\n", true};
        }
        const auto [width, height] = terminal.size();
        terminal.draw(connecting_screen(width, height, target, steady_ms() - start));
        const Input input = terminal.read(100);
        // The next pass acts on the flag. If the connection succeeds in this same pass, the
        // trading screen starts, its loop ends at once and its destructor disconnects.
        if (input.kind == Input::Kind::Key &&
            (input.key.code == Key::Code::Interrupt || input.key == Key::character(U'q'))) {
            stop_requested = true;
        }
        if (auto result = receiver.try_recv()) {
            connected = std::move(*result);
        }
    }
    // The result has already been sent, so this wait is short.
    connector.join();
    if (!*connected) {
        terminal.close();
        return {1, fmt::format("Connection failed: {}\n", connected->error().display()), false};
    }
    std::vector<std::string> startup{fmt::format("Connected to {}", target)};
    if (theme_problem) {
        startup.push_back(*theme_problem);
    }
    if (debug_log.problem()) {
        startup.push_back(*debug_log.problem());
    }
    {
        TradingScreen screen(terminal, config, feed, debug_log, std::move(**connected),
                             std::move(startup));
        screen.run();
    }
    return {};
}

}  // namespace

// The order matters: the sink is in place before connecting starts, and text for the user is
// printed after the inner block has ended the capture of standard error.
int run_app(const Options& options) {
    install_signal_handlers();
    auto config = Config::load(options.config);
    if (!config) {
        std::cerr << fmt::format("Error loading config: {}\n", config.error().display());
        return 1;
    }
    auto feed = std::make_shared<LogFeed>();
    set_diagnostic_sink(feed);
    if (config->tui.debug_log) {
        enable_debug_lines();
    }
    // Declared outside the block so that it outlives the capture.
    Ending ending;
    {
        StderrCapture capture(*feed);
        ending = run_screens(*config, *feed);
    }
    set_diagnostic_sink(nullptr);
    if (ending.status != 0) {
        // What the library wrote while connecting explains the failure, as it does for quenda-cli.
        for (const LogLine& line : feed->take()) {
            std::cerr << line.text << '\n';
        }
    }
    // The message is empty after a normal quit. The explicit flush also covers the _Exit path,
    // which skips normal cleanup.
    std::cerr << ending.message << std::flush;
    // A normal return would destroy static objects that the detached thread may still be using.
    if (ending.abandoned) {
        // The connect call cannot be interrupted; its thread dies with the process.
        std::_Exit(ending.status);
    }
    return ending.status;
}

}  // namespace quenda::tui
