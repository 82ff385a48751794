/*
 * Connects to TWS and turns its message protocol into calls that either return a subscription or
 * block for an answer. Setting up runs in a fixed order: TCP connect, version exchange, startApi,
 * then a Connection that takes over the socket and is read by its own thread until TWS reports the
 * session ready. Request calls with an id draw it from the connection, encode first and register a
 * route only when the encoding succeeded. The reader thread fills the subscriptions; the blocking
 * calls drain one on the caller's thread through next_answer.
 */
#include "tws/client.hpp"

#include <system_error>

#include <fmt/format.h>

#include "connection.hpp"
#include "quenda/limits.hpp"
#include "socket.hpp"
#include "tws/handshake.hpp"
#include "tws/requests.hpp"

namespace tws {

namespace {

/// How long connecting, the version exchange and the start of the API session may take together.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

/// The next item of `subscription`, waiting at most `quenda::limits::kTwsAnswer`. Nullopt when the
/// stream ended; `ErrorKind::Timeout` "timed out: {what} within 30 s" when TWS stayed silent.
template <typename T>
std::optional<Result<T>> next_answer(Subscription<T>& subscription, std::string_view what) {
    // An empty item means either silence or the end of the stream, and ended() tells the two
    // apart. The time limit covers one item, not the whole answer.
    auto item = subscription.next_for(quenda::limits::kTwsAnswer);
    if (!item && !subscription.ended()) {
        return Result<T>(
            fail(ErrorKind::Timeout, fmt::format("timed out: TWS sent no {} within {} s", what,
                                                 quenda::limits::kTwsAnswer.count())));
    }
    return item;
}

Error handshake_reset(std::string_view cause) {
    return Error(ErrorKind::Handshake,
                 fmt::format("connection reset during the handshake: {}", cause));
}

/// Sends the version range and reads until the server's version reply.
Result<ServerHello> exchange_versions(int fd, FrameSplitter& splitter,
                                      detail::Clock::time_point deadline) {
    // encode_hello() already holds the raw "API\0" prefix and the framed range, so it is written
    // as it is; another frame() around it would put a length before the prefix.
    if (auto sent = detail::send_all(fd, encode_hello()); !sent) {
        return tl::unexpected(handshake_reset(sent.error().text()));
    }
    char buffer[4096];
    while (true) {
        const auto read = detail::read_until(fd, buffer, sizeof buffer, deadline);
        if (read.timed_out) {
            return fail(ErrorKind::Handshake, "timed out waiting for the server version");
        }
        if (read.error != 0) {
            return tl::unexpected(handshake_reset(detail::system_text(read.error)));
        }
        if (read.bytes == 0) {
            return tl::unexpected(
                handshake_reset("the server closed the connection before sending its version"));
        }
        // The splitter belongs to the caller because one read can bring the version reply and the
        // start of later messages. What remains in it after the return must reach the reader
        // thread.
        splitter.feed(std::string_view(buffer, read.bytes));
        while (true) {
            auto next = splitter.next();
            if (!next) {
                return tl::unexpected(next.error());
            }
            // No complete frame is left in the splitter, so go back to the socket for more bytes.
            if (!*next) {
                break;
            }
            auto hello = decode_server_hello(**next);
            if (!hello) {
                return tl::unexpected(hello.error());
            }
            // A frame that decodes to nullopt is some other message that came before the version
            // reply; it is dropped and the next one is tried.
            if (*hello) {
                return std::move(**hello);
            }
        }
    }
}

}  // namespace

// Each step returns early with an error, and the local objects undo what was done so far.
// `address` is parsed before any network work, so a malformed one fails without using the time
// limit.
Result<std::shared_ptr<Client>> connect(std::string_view address, std::int32_t client_id) {
    const auto target = detail::parse_address(address);
    if (!target) {
        return tl::unexpected(target.error());
    }
    // One absolute deadline is passed to each waiting step, so the steps share the 30 s: if
    // connecting takes 10 s, the version reply and the session start have 20 s left between them.
    const auto deadline = detail::Clock::now() + kHandshakeTimeout;
    auto socket = detail::connect_tcp(*target, deadline);
    if (!socket) {
        return fail(ErrorKind::Connect,
                    fmt::format("cannot connect to {}: {}", address, socket.error().text()));
    }
    FrameSplitter splitter;
    auto hello = exchange_versions(socket->fd(), splitter, deadline);
    if (!hello) {
        return tl::unexpected(hello.error());
    }
    // The session object does not exist yet, so this message is framed by hand. Connection::send()
    // adds the length prefix itself and must be given bare payloads.
    if (auto sent = detail::send_all(socket->fd(), frame(encode_start_api(client_id))); !sent) {
        return tl::unexpected(handshake_reset(sent.error().text()));
    }
    // The splitter moves along with the socket, since it may hold bytes received after the version
    // reply; a new one would lose them and start reading in the middle of a frame.
    auto connection = std::make_shared<detail::Connection>(
        std::move(*socket),
        detail::Session{hello->server_version, std::move(hello->connection_time), client_id},
        std::move(splitter));
    std::thread reader;
    try {
        // The lambda holds its own shared_ptr, so the Connection stays alive until run() returns,
        // even if the Client is gone by then.
        reader = std::thread([connection] { connection->run(); });
    } catch (const std::system_error& error) {
        return fail(ErrorKind::Connect,
                    fmt::format("cannot start the reader thread: {}", error.what()));
    }
    // The Client takes over the thread before the wait below. If that wait fails, its destructor
    // shuts the socket down and joins the reader; a bare joinable std::thread going out of scope
    // would terminate the program.
    std::shared_ptr<Client> client(new Client(connection, std::move(reader)));
    if (auto ready = connection->wait_ready(deadline); !ready) {
        return tl::unexpected(ready.error());
    }
    return client;
}

Client::Client(std::shared_ptr<detail::Connection> connection, std::thread reader)
    : connection_(std::move(connection)), reader_(std::move(reader)) {}

Client::~Client() {
    // Must come before the join: the reader normally blocks in a socket read, and only the
    // shutdown makes that read return.
    connection_->shutdown();
    // A market-data sink may hold the last reference for a moment; the reader thread cannot
    // wait for itself, and it ends on its own once the socket is shut down.
    if (reader_.get_id() == std::this_thread::get_id()) {
        reader_.detach();
    } else {
        reader_.join();
    }
}

int Client::server_version() const {
    return connection_->session.server_version;
}
const std::string& Client::connection_time() const {
    return connection_->session.connection_time;
}
std::int32_t Client::client_id() const {
    return connection_->session.client_id;
}
bool Client::is_connected() const {
    return connection_->is_connected();
}
std::int64_t Client::next_order_id() {
    return connection_->next_order_id();
}

Result<std::vector<std::string>> Client::managed_accounts() {
    auto subscription = connection_->open_managed_accounts();
    if (!subscription) {
        return tl::unexpected(subscription.error());
    }
    auto reply = next_answer(*subscription, "managed accounts");
    // The stream ended without an item, which is not the same as an error item; a lost connection
    // queues its reason first and is handled below.
    if (!reply) {
        return fail(ErrorKind::Disconnected, "the connection ended before TWS sent the accounts");
    }
    if (!*reply) {
        return tl::unexpected(reply->error());
    }
    return std::move((*reply)->accounts);
}

Result<Subscription<AccountSummary>> Client::request_account_summary(std::string_view group,
                                                                     std::string_view tags) {
    const auto req_id = connection_->next_request_id();
    // Encoding comes before registration, so text that is refused leaves no route behind. The id
    // drawn for it is simply not used.
    const auto request = encode_req_account_summary(req_id, group, tags);
    if (!request) {
        return tl::unexpected(request.error());
    }
    return connection_->open_request<AccountSummary>(detail::RequestKind::AccountSummary, req_id,
                                                     *request);
}

Result<Subscription<Position>> Client::request_positions() {
    return connection_->open_positions();
}

Result<Subscription<OpenOrderItem>> Client::request_all_open_orders() {
    return connection_->open_all_open_orders();
}

Result<Subscription<OrderUpdate>> Client::subscribe_order_updates() {
    return connection_->open_order_updates();
}

Result<Subscription<Pnl>> Client::request_pnl(std::string_view account,
                                              std::string_view model_code) {
    const auto req_id = connection_->next_request_id();
    const auto request = encode_req_pnl(req_id, account, model_code);
    if (!request) {
        return tl::unexpected(request.error());
    }
    return connection_->open_request<Pnl>(detail::RequestKind::Pnl, req_id, *request);
}

// Success means only that the bytes were written to the socket. Whether TWS accepts the order is
// reported later, through the status messages and notices that subscribe_order_updates() delivers.
Result<void> Client::place_order(std::int64_t order_id, const Contract& contract,
                                 const Order& order) {
    const auto request =
        encode_place_order(order_id, contract, order, connection_->session.server_version);
    if (!request) {
        return tl::unexpected(request.error());
    }
    if (!connection_->is_connected()) {
        return fail(ErrorKind::Disconnected, "not connected to TWS");
    }
    return connection_->send(*request);
}

Result<Subscription<CancelItem>> Client::cancel_order(std::int64_t order_id) {
    return connection_->open_cancel(order_id);
}

Result<MarketDataRequest> Client::request_market_data(const Contract& contract,
                                                      MarketDataSink sink) {
    const auto req_id = connection_->next_request_id();
    const auto request = encode_req_mkt_data(req_id, contract);
    if (!request) {
        return tl::unexpected(request.error());
    }
    // The sink is registered before the request is sent, because the first ticks can arrive on the
    // reader thread before send() returns.
    if (!connection_->market_data().add(req_id, std::move(sink))) {
        return tl::unexpected(connection_->not_connected());
    }
    // Only a request TWS still serves is cancelled; one it ended needs no cancellation.
    MarketDataRequest pending(req_id, [weak = std::weak_ptr(connection_), req_id] {
        // The weak pointer keeps this handle from prolonging the life of the connection; once the
        // connection is gone there is nothing left to cancel.
        if (const auto connection = weak.lock();
            connection && connection->market_data().remove(req_id)) {
            (void)connection->send(encode_cancel_mkt_data(req_id));
        }
    });
    if (auto sent = connection_->send(*request); !sent) {
        // Removing the route also keeps the cancel function above from sending a cancellation for
        // a request that was not sent successfully.
        connection_->market_data().remove(req_id);
        return tl::unexpected(sent.error());
    }
    return pending;
}

Result<void> Client::request_market_data_type(MarketDataType type) {
    if (!connection_->is_connected()) {
        return tl::unexpected(connection_->not_connected());
    }
    return connection_->send(encode_req_market_data_type(type));
}

Result<std::optional<std::vector<ContractDescription>>> Client::matching_symbols(
    std::string_view pattern) {
    const auto req_id = connection_->next_request_id();
    const auto request = encode_req_matching_symbols(req_id, pattern);
    if (!request) {
        return tl::unexpected(request.error());
    }
    auto subscription = connection_->open_request<SymbolSamples>(
        detail::RequestKind::MatchingSymbols, req_id, *request);
    if (!subscription) {
        return tl::unexpected(subscription.error());
    }
    auto reply = next_answer(*subscription, "matching symbols");
    // Nullopt tells the caller that the stream ended without an answer; a search that TWS answered
    // with no matches gives an empty vector instead.
    if (!reply) {
        return std::nullopt;
    }
    if (!*reply) {
        return tl::unexpected(reply->error());
    }
    return std::move((*reply)->descriptions);
}

Result<std::vector<ContractDetails>> Client::contract_details(const Contract& contract) {
    const auto req_id = connection_->next_request_id();
    const auto request =
        encode_req_contract_details(req_id, contract, connection_->session.server_version);
    if (!request) {
        return tl::unexpected(request.error());
    }
    auto subscription = connection_->open_request<ContractData>(
        detail::RequestKind::ContractDetails, req_id, *request);
    if (!subscription) {
        return tl::unexpected(subscription.error());
    }
    std::vector<ContractDetails> details;
    // The loop ends when ContractDataEnd removes the route and so closes the stream. Each item
    // gets a fresh time limit, so three contracts arriving 20 s apart all succeed although they
    // take longer than 30 s in total. An error or a timeout discards what was collected.
    while (auto item = next_answer(*subscription, "contract details")) {
        if (!*item) {
            return tl::unexpected(item->error());
        }
        details.push_back(std::move((*item)->details));
    }
    return details;
}

}  // namespace tws
