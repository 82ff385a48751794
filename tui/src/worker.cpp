/*
 * Runs broker operations on a background thread, so that a slow call does not hold up the code
 * that asks for it. A submitted command travels with its handle through the job channel to the
 * thread, which turns it into an outcome and sends that back through a second channel for `poll`
 * to pick up. The two channels are the only link between the sides, and one thread serves the
 * queue, so outcomes arrive in submission order. Reconnecting is handled in the thread loop
 * because it yields a new session instead of using a handle.
 */
#include "worker.hpp"

#include <utility>

#include "quenda/connect.hpp"

namespace quenda::tui {
namespace {

Outcome from_text(Command command, Result<std::string> result) {
    Outcome outcome{std::move(command), std::nullopt, {}, {}, std::nullopt};
    if (result) {
        outcome.text = std::move(*result);
    } else {
        outcome.error = std::move(result.error());
    }
    return outcome;
}

// Success leaves nothing but the command in the outcome, so a reader recognises it by the missing
// error.
Outcome from_void(Command command, Result<void> result) {
    Outcome outcome{std::move(command), std::nullopt, {}, {}, std::nullopt};
    if (!result) {
        outcome.error = std::move(result.error());
    }
    return outcome;
}

}  // namespace

Outcome execute(const Command& command, BrokerHandle& handle) {
    if (const auto* place = std::get_if<command::PlaceOrder>(&command)) {
        const OrderTicket& t = place->ticket;
        return from_text(command,
                         handle.place_order(t.symbol, t.side, t.quantity, t.order_type, t.price,
                                            t.time_in_force, std::nullopt, std::nullopt));
    }
    if (const auto* cancel = std::get_if<command::CancelOrder>(&command)) {
        return from_text(command, handle.cancel_order(cancel->account_id, cancel->order_id));
    }
    if (const auto* close = std::get_if<command::ClosePosition>(&command)) {
        return from_text(command, handle.close_position(close->position_code, close->symbol));
    }
    if (const auto* search = std::get_if<command::SearchSymbol>(&command)) {
        auto found = handle.search_symbol(search->query);
        Outcome outcome{command, std::nullopt, {}, {}, std::nullopt};
        if (found) {
            outcome.suggestions = std::move(*found);
        } else {
            outcome.error = std::move(found.error());
        }
        return outcome;
    }
    if (const auto* subscribe = std::get_if<command::Subscribe>(&command)) {
        return from_void(command, handle.subscribe_quotes({subscribe->symbol}));
    }
    if (const auto* info = std::get_if<command::InstrumentInfo>(&command)) {
        auto instrument = handle.get_instrument_info(info->symbol);
        Outcome outcome{command, std::nullopt, {}, {}, std::nullopt};
        if (instrument) {
            outcome.instrument = std::move(*instrument);
        } else {
            outcome.error = std::move(instrument.error());
        }
        return outcome;
    }
    if (const auto* switch_to = std::get_if<command::SwitchAccount>(&command)) {
        return from_void(command, handle.switch_account(switch_to->account_id));
    }
    return Outcome{command, std::nullopt, {}, {}, std::nullopt};
}

// `finished_` starts with the receiver of a throwaway channel, because the real pair is only made
// in the body. It is replaced before the thread starts.
Worker::Worker(Config config) : finished_(make_channel<Finished>().second) {
    auto [job_sender, job_receiver] = make_channel<Job>();
    auto [done_sender, done_receiver] = make_channel<Finished>();
    jobs_.emplace(std::move(job_sender));
    finished_ = std::move(done_receiver);
    thread_ = std::thread([config = std::move(config), jobs = std::move(job_receiver),
                           done = std::move(done_sender)]() mutable {
        while (auto job = jobs.recv()) {
            // Tested before the handle is touched, so a reconnect job may carry a null handle;
            // every other command is run through `*job->handle` and needs a real one.
            if (std::holds_alternative<command::Reconnect>(job->command)) {
                auto session = quenda::connect(config);
                Finished finished{Outcome{job->command, std::nullopt, {}, {}, std::nullopt},
                                  std::nullopt};
                if (session) {
                    finished.session = std::move(*session);
                } else {
                    finished.outcome.error = std::move(session.error());
                }
                done.send(std::move(finished));
                continue;
            }
            done.send(Finished{execute(job->command, *job->handle), std::nullopt});
        }
    });
}

// Order matters: dropping the only job sender is what lets `recv` fail and the loop end, and
// joining first would wait forever. The join still lasts until a broker call or connect in
// progress returns.
Worker::~Worker() {
    jobs_.reset();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The job shares ownership of the handle, which keeps it alive until the command has run even if
// the caller drops its own reference meanwhile.
void Worker::submit(Command command, std::shared_ptr<BrokerHandle> handle) {
    jobs_->send(Job{std::move(command), std::move(handle)});
}

std::optional<Finished> Worker::poll() {
    auto finished = finished_.try_recv();
    if (!finished) {
        return std::nullopt;
    }
    return std::move(*finished);
}

}  // namespace quenda::tui
