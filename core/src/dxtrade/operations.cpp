/*
 * Carries out orders, position closing, symbol lookup, quote subscriptions, order history and
 * short locates by building a request, sending it through the agent and mapping the answer.
 * Operations that return data use the local send helper, which turns an error status into a failed
 * result, so later steps are skipped. The others call the agent directly and test the status
 * themselves, because they log the failure first. Header sets are built when an operation runs,
 * and place_order alone uses one set for two requests.
 */
#include "dxtrade/operations.hpp"

#include <fmt/format.h>

#include "dxtrade/account_requests.hpp"
#include "dxtrade/instrument_requests.hpp"
#include "peer_text.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade::operations {
namespace {

/// The answer of `request`, an error status counting as a failure.
Result<HttpResponse> send(const HttpAgent& agent, const HttpRequest& request) {
    return expect_success(agent.send(request));
}

Result<std::string> send_for_text(const HttpAgent& agent, const HttpRequest& request) {
    return send(agent, request).and_then([](const HttpResponse& r) { return read_text(r); });
}

/// True for a response with a status below 400.
bool succeeded(const Result<HttpResponse>& answer) {
    // The agent returns a response for error statuses too, so both tests are needed: 302 passes,
    // 400 does not. The order matters, since a failed result must not be dereferenced.
    return answer && answer->status < 400;
}

/// The client's description of a failed request: the transport failure's text, or the status and
/// URL (never the answer's body).
std::string describe_failure(const Result<HttpResponse>& answer) {
    if (!answer) {
        return answer.error().message();
    }
    return fmt::format("HTTP status {} from {}", answer->status, answer->final_url);
}

/// The body for a log line: empty when unreadable, cut to its first 500 characters.
std::string body_for_log(const HttpResponse& response) {
    // A body that cannot be read becomes empty text, so logging cannot turn a request that
    // succeeded into a failure.
    return fmt::format("{:.500}", read_text(response).value_or(std::string()));
}

/// A locate decision (accept or decline).
Result<void> decide(const HttpAgent& agent, const HttpRequest& request, std::string_view action) {
    // The action word only shapes the log and error texts; what is decided depends on the request
    // passed in. Transport failures and error statuses both end up as an HTTP error with a
    // description, and the body of a successful answer is not read.
    debug_line(fmt::format("[sls] POST {} ({})", request.url, action));
    const auto answer = agent.send(request);
    if (!succeeded(answer)) {
        debug_line(fmt::format("[sls] {} failed: {}", action, describe_failure(answer)));
        return fail(Error::http(
            fmt::format("Short locate {} failed: {}", action, describe_failure(answer))));
    }
    return {};
}

}  // namespace

Result<std::string> place_order(const HttpAgent& agent, std::string_view base_url,
                                const Headers& headers, std::string_view account_id,
                                std::string_view tracking_id, const OrderTicket& ticket) {
    // The identifier is drawn before anything is sent, so a failure here returns with no request
    // made.
    const auto uuid = random_uuid();
    if (!uuid) {
        return fail(uuid.error());
    }
    // The request id is part of this payload, so the pre-check and the order carry the same one.
    // Each call draws a new UUID for it.
    std::string payload = order_body(account_id, ticket, request_id(*uuid, tracking_id));
    const HeaderList list = headers();
    diagnostic(fmt::format("[order] payload: {}", payload));

    const HttpRequest precheck = precheck_request(base_url, list, payload);
    diagnostic(fmt::format("[order] POST {} (pre-check)", precheck.url));
    // The outcome of the pre-check is only logged. Neither a transport failure nor an error status
    // keeps the order below from being sent.
    if (const auto answer = agent.send(precheck); succeeded(answer)) {
        diagnostic(fmt::format("[order] pre-check response: {}", body_for_log(*answer)));
    } else {
        diagnostic(
            fmt::format("[order] pre-check failed (continuing): {}", describe_failure(answer)));
    }

    // The payload may be moved only here, at its last use; the pre-check and the log line above
    // still need it.
    const HttpRequest order = order_request(base_url, list, std::move(payload));
    diagnostic(fmt::format("[order] POST {} (order)", order.url));
    // This answer alone decides the result. A time-out here does not prove that the server never
    // received the order.
    return send_for_text(agent, order);
}

Result<std::string> cancel_order(const HttpAgent& agent, std::string_view base_url,
                                 const Headers& headers, std::string_view account_id,
                                 std::string_view order_chain_id) {
    // Calling headers() at this point gives the request the header set as it stands now, not one
    // saved earlier.
    return send_for_text(agent, cancel_request(base_url, headers(), account_id, order_chain_id));
}

Result<std::string> close_position(const HttpAgent& agent, std::string_view base_url,
                                   const Headers& headers,
                                   const std::optional<std::string>& account_id,
                                   std::string_view position_code, std::string_view symbol) {
    // Two separate UUIDs make up the request id; the second, in text form, takes the place that
    // tracking_id has in place_order.
    const auto counter = random_uuid();
    const auto suffix = random_uuid();
    if (!counter || !suffix) {
        // error() may be read only from a result that holds no value. If counter has one, suffix
        // must be the one that failed; if both failed, the error of counter is reported.
        return fail(counter ? suffix.error() : counter.error());
    }
    std::string body =
        close_body(account_id, position_code, symbol, request_id(*counter, format_uuid(*suffix)));
    return send_for_text(agent, close_request(base_url, headers(), std::move(body)));
}

Result<std::vector<SymbolSuggest>> search_symbol(const HttpAgent& agent, std::string_view base_url,
                                                 const Headers& headers, std::string_view query) {
    // Each step runs only if the one before it succeeded, so the first failure, be it transport,
    // status, JSON parsing or an unexpected shape, is what the caller gets.
    return send(agent, suggest_request(base_url, headers(), query))
        .and_then([](const HttpResponse& r) { return read_json(r); })
        .and_then([](const nlohmann::json& body) { return read_suggestions(body); });
}

Result<Instrument> get_instrument_info(const HttpAgent& agent, std::string_view base_url,
                                       const Headers& headers, std::string_view symbol) {
    // The same chain as in search_symbol, with a different reader at the end.
    return send(agent, instrument_info_request(base_url, headers(), symbol))
        .and_then([](const HttpResponse& r) { return read_json(r); })
        .and_then([](const nlohmann::json& body) { return read_instrument_info(body); });
}

void subscribe_quotes(const HttpAgent& agent, std::string_view base_url, const Headers& headers,
                      const std::vector<std::string>& symbols) {
    std::string instruments = instrument_subscription_body(symbols);
    const HttpRequest first =
        instrument_subscription_request(base_url, headers(), std::move(instruments));
    // The body was moved into the request, so the log line has to take it from there.
    debug_line(fmt::format("[instruments] PUT {} body={}", first.url, first.body));
    if (const auto answer = agent.send(first); succeeded(answer)) {
        debug_line(fmt::format("[instruments] subscribe response: {}", body_for_log(*answer)));
    } else {
        debug_line(fmt::format("[instruments] subscribe failed: {}", describe_failure(answer)));
    }

    // This part runs even when the first subscription failed. The body's removal list is empty, so
    // a call adds symbols and does not ask to drop earlier ones.
    std::string market_data = marketdata_subscription_body(symbols);
    const HttpRequest second =
        marketdata_subscription_request(base_url, headers(), std::move(market_data));
    debug_line(fmt::format("[quotes] PUT {} body={}", second.url, second.body));
    if (const auto answer = agent.send(second); succeeded(answer)) {
        debug_line(
            fmt::format("[quotes] marketdata subscribe response: {}", body_for_log(*answer)));
    } else {
        debug_line(
            fmt::format("[quotes] marketdata subscribe failed: {}", describe_failure(answer)));
    }
}

Result<void> request_order_history(const HttpAgent& agent, std::string_view base_url,
                                   const Headers& headers, std::int64_t from_ms,
                                   std::int64_t to_ms) {
    const HttpRequest request = history_request(base_url, headers(), from_ms, to_ms);
    debug_line(fmt::format("[orders] POST {}", request.url));
    const auto answer = agent.send(request);
    if (!succeeded(answer)) {
        debug_line(fmt::format("[orders] historyToOrders failed: {}", describe_failure(answer)));
        // An answer that holds a value got here through its status, so the error is made from the
        // response; otherwise the transport error is passed on unchanged.
        return fail(answer ? status_error(*answer) : answer.error());
    }
    // Success means only that the request was accepted. The orders themselves are not in this
    // answer, and its body is not read.
    debug_line("[orders] historyToOrders request accepted");
    return {};
}

Result<void> request_short_locate(const HttpAgent& agent, std::string_view base_url,
                                  const Headers& headers, std::string_view account_id,
                                  std::string_view symbol, std::int64_t quantity) {
    const HttpRequest request =
        short_locate_issue_request(base_url, headers(), account_id, symbol, quantity);
    debug_line(fmt::format("[sls] POST {}", request.url));
    const auto answer = agent.send(request);
    if (!succeeded(answer)) {
        debug_line(fmt::format("[sls] issue failed: {}", describe_failure(answer)));
        // Both kinds of failure become an HTTP error with this prefix, unlike
        // request_order_history, which passes a transport error through as it is.
        return fail(
            Error::http(fmt::format("Short locate issue failed: {}", describe_failure(answer))));
    }
    // Read whatever the debug switch says, so the connection can be reused.
    const std::string body = body_for_log(*answer);
    // The text is cut twice, to 500 characters by body_for_log and then by cut_peer_text. An
    // unreadable body is logged as empty and the call still succeeds.
    debug_line(fmt::format("[sls] issue response: {}", cut_peer_text(body)));
    return {};
}

// Success says that the status was below 400; the new state of the locate is not part of the
// result.
Result<void> accept_short_locate(const HttpAgent& agent, std::string_view base_url,
                                 const Headers& headers, std::string_view account_id,
                                 std::string_view locate_id) {
    return decide(agent, short_locate_accept_request(base_url, headers(), account_id, locate_id),
                  "accept");
}

Result<void> decline_short_locate(const HttpAgent& agent, std::string_view base_url,
                                  const Headers& headers, std::string_view account_id,
                                  std::string_view locate_id) {
    return decide(agent, short_locate_decline_request(base_url, headers(), account_id, locate_id),
                  "decline");
}

}  // namespace quenda::dxtrade::operations
