/*
 * Carries one client's conversation with the simulated TWS, from version negotiation through
 * startApi to ordinary requests. Each frame goes to the handler of the current phase, and a phase
 * is left only when its handshake step succeeds or the session closes. Request handlers decode the
 * fields in wire order, look things up in the book that all sessions share through the exchange,
 * and send their replies through the peer. The server version agreed in the first step decides
 * which fields later messages carry, so it is set before anything is sent. Orders are checked
 * here, then handed to the exchange.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "sim/tws/exchange.hpp"
#include "sim/tws/messages.hpp"
#include "tws/wire.hpp"

namespace sim::tws {

using ::tws::FieldReader;

namespace {

// Incoming message ids (client -> TWS).
enum Request : int {
    kReqMktData = 1,
    kCancelMktData = 2,
    kPlaceOrder = 3,
    kCancelOrder = 4,
    kReqOpenOrders = 5,
    kReqExecutions = 7,
    kReqIds = 8,
    kReqContractData = 9,
    kReqAutoOpenOrders = 15,
    kReqAllOpenOrders = 16,
    kReqManagedAccts = 17,
    kReqCurrentTime = 49,
    kReqMarketDataType = 59,
    kReqPositions = 61,
    kReqAccountSummary = 62,
    kCancelAccountSummary = 63,
    kCancelPositions = 64,
    kStartApi = 71,
    kReqMatchingSymbols = 81,
    kReqPnl = 92,
    kCancelPnl = 93,
};

// From this version cancelOrder has no version field.
constexpr int kCmeTaggingFields = 192;
// TWS returns at most this many symbol samples.
constexpr std::size_t kMaxSymbolSamples = 16;

// Tick types: live bid, ask, last and their sizes, the last trade's time; the delayed ones.
constexpr int kLiveTicks[] = {1, 2, 4, 0, 3, 5, 45};
// Same order as kLiveTicks, since send_quote picks a tick type by its index in whichever table
// applies.
constexpr int kDelayedTicks[] = {66, 67, 68, 69, 70, 71, 88};
// Sizes do not move with the quote walk; this one value serves for bid, ask and last.
constexpr double kQuoteSize = 100;

constexpr std::string_view kNotSubscribed = "Requested market data is not subscribed.";

constexpr std::string_view kNoSecurityDefinition =
    "No security definition has been found for the request";

// Cash-ledger tags, sent per currency for the $LEDGER selectors.
bool is_ledger_tag(std::string_view tag) {
    // A tag in this table is sent only for a $LEDGER selector: asking for CashBalance by its own
    // name selects nothing in send_account_summary.
    static constexpr std::string_view kLedger[] = {
        "CashBalance", "TotalCashBalance", "NetLiquidationByCurrency", "UnrealizedPnL",
        "RealizedPnL", "ExchangeRate",     "StockMarketValue",
    };
    return std::find(std::begin(kLedger), std::end(kLedger), tag) != std::end(kLedger);
}

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // toupper is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes, hence the cast through unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

std::optional<int> parse_version(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: 178 parses, while an empty text, 178x or a value too
    // large for int gives nothing.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Walks a whole placeOrder request as TWS reads it at `sv` and returns what is wrong with its
// layout (missing or extra fields), or nothing. Requests using parts the simulator does not
// model (combo legs, order conditions, PEG BEST / PEG MID) are not checked.
std::optional<std::string> place_order_layout_problem(int sv, std::string_view payload) {
    // Reads the payload again from its first field, independently of on_place_order's reader.
    // Fields are skipped in groups without a check after each one, and the reader is asked for an
    // error once at the end. The labels name the group in which a field was missing.
    FieldReader r(payload);
    r.skip(4, "msgId, orderId, conId, symbol");
    const std::string sec_type(r.str("secType"));
    r.skip(4, "expiry, strike, right, multiplier");
    const std::string exchange(r.str("exchange"));
    r.skip(6, "primaryExchange .. secId");
    r.skip(2, "action, totalQuantity");
    const std::string order_type(r.str("orderType"));
    if (sec_type == "BAG" || order_type == "PEG BEST" || order_type == "PEG MID") {
        return std::nullopt;
    }
    r.skip(16, "lmtPrice .. hidden");
    r.skip(7, "sharesAllocation .. faPercentage");
    if (sv < 177) {
        r.skip(1, "faProfile");
    }
    r.skip(22, "modelCode .. volatilityType");
    // The number of fields that follow depends on this one: nine when a delta-neutral order type
    // is given, otherwise one.
    const bool delta_neutral = !r.str("deltaNeutralOrderType").empty();
    r.skip(delta_neutral ? 9 : 1, "delta-neutral fields");
    r.skip(6, "continuousUpdate .. scaleSubsLevelSize");
    const auto scale_increment = r.optional_real("scalePriceIncrement");
    if (scale_increment && *scale_increment > 0) {
        r.skip(7, "scale fields");
    }
    r.skip(3, "scaleTable, activeStartTime, activeStopTime");
    if (!r.str("hedgeType").empty()) {
        r.skip(1, "hedgeParam");
    }
    r.skip(4, "optOutSmartRouting .. notHeld");
    if (r.boolean("deltaNeutralContract present")) {
        r.skip(3, "delta-neutral contract");
    }
    if (!r.str("algoStrategy").empty()) {
        // Each parameter is a tag and a value, so a count of 3 skips 6 fields. A negative count is
        // taken as 0, because the cast to size_t would turn it into a huge skip.
        const auto count = r.integer("algoParams count");
        r.skip(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)) * 2, "algoParams");
    }
    r.skip(6, "algoId .. randomizePrice");
    if (order_type == "PEG BENCH") {
        r.skip(5, "PEG BENCH fields");
    }
    if (r.integer("conditionsCount") > 0) {
        return std::nullopt;
    }
    r.skip(7, "adjustedOrderType .. adjustableTrailingUnit");
    r.skip(15, "extOperator .. autoCancelParent");
    // Each comparison adds 0 or 1. A plain order, with none of the optional groups above, has 112
    // fields up to here at version 178; versions 166 and 169 add one each, which makes 114. An
    // order for IBKRATS has one more from version 170.
    r.skip((sv >= 166) + (sv >= 169) + (sv >= 170 && exchange == "IBKRATS"),
           "advancedErrorOverride, manualOrderTime, minTradeQty");
    // The two fields of versions 187 to 189 disappear again at 190. So version 187 adds 1 + 1 + 2
    // = 4 fields, 189 adds 5, and 192 is back to 4, with one each for 183, 184, 189 and 192.
    r.skip((sv >= 183) + (sv >= 184) + (sv >= 187 && sv < 190 ? 2 : 0) + (sv >= 189) + (sv >= 192) +
               (sv >= 199),
           "fields of newer versions");
    if (!r.ok()) {
        return r.error()->text();
    }
    // Reading succeeded, so what is left over can only be surplus fields.
    if (!r.at_end()) {
        return fmt::format("more than the {} fields of a placeOrder at server version {}",
                           r.position(), sv);
    }
    return std::nullopt;
}

std::string connection_time(std::int64_t epoch_ms) {
    std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The result has 37 characters and a terminator, which fits in 40. Epoch 0 gives "19700101
    // 00:00:00 Greenwich Mean Time"; milliseconds are cut off by the division above.
    char text[40];
    std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S Greenwich Mean Time", &utc);
    return text;
}

}  // namespace

Session::Session(Exchange& exchange, Peer& peer) : exchange_(exchange), peer_(peer) {}

Session::~Session() {
    // Gives back the lines this session still holds, so that the exchange's total covers live
    // sessions. The size is made signed before it is negated, since an unsigned 3 would wrap
    // around instead of becoming -3.
    exchange_.count_market_data_lines(-static_cast<std::ptrdiff_t>(market_data_.size()));
    exchange_.forget(this);
}

const Contract* Session::find_contract(std::int64_t con_id, std::string_view sec_type,
                                       std::string_view symbol, std::string_view currency) const {
    const Book& book = exchange_.book();
    // A contract id takes precedence, and the symbol, type and currency sent with it are not
    // compared. Id 0 means that none was given, and then only the type STK can be looked up by
    // symbol.
    if (con_id != 0) {
        return book.contract(static_cast<int>(con_id));
    }
    return sec_type == "STK" ? book.find_stock(symbol, currency) : nullptr;
}

void Session::send_error(int id, int code, std::string_view text) {
    send(error_message(sv_, id, code, text, exchange_.now_ms()));
}

// The phase changes first so that any further frame is ignored. Forgetting the session releases it
// from the exchange right away, while the peer may still be writing out replies queued before this
// call.
void Session::close() {
    phase_ = Phase::Closed;
    exchange_.forget(this);
    peer_.close();
}

void Session::on_frame(std::string_view payload) {
    switch (phase_) {
        case Phase::Version:
            on_version(payload);
            break;
        case Phase::StartApi:
            on_start_api(payload);
            break;
        case Phase::Ready:
            on_request(payload);
            break;
        case Phase::Closed:
            break;
    }
}

// The client's range: `v<min>..<max>` or `v<version>`, optionally followed by a blank and
// connect options.
void Session::on_version(std::string_view text) {
    if (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    // Without a blank, find returns npos and substr keeps the whole text.
    text = text.substr(0, text.find(' '));
    if (exchange_.options().close_during_handshake || !text.starts_with('v')) {
        close();
        return;
    }
    text.remove_prefix(1);
    std::size_t dots = text.find("..");
    // For v100..187 this reads 100 and 187. For v178 there are no dots, so the first substr takes
    // everything and the maximum is set to the same 178. A range with one end missing, such as
    // v100.., fails to parse and closes the session.
    auto client_min = parse_version(text.substr(0, dots));
    auto client_max =
        dots == std::string_view::npos ? client_min : parse_version(text.substr(dots + 2));
    if (!client_min || !client_max) {
        close();
        return;
    }
    // The highest version both sides speak: a client range of 100 to 187 against a server at 178
    // gives 178. If the client's minimum were 180, the result would lie below it and the session
    // closes without a reply.
    sv_ = std::min(*client_max, exchange_.options().server_version);
    if (sv_ < *client_min) {
        close();
        return;
    }
    send(server_version_reply(sv_, connection_time(exchange_.now_ms())));
    phase_ = Phase::StartApi;
}

void Session::on_start_api(std::string_view payload) {
    FieldReader r(payload);
    // Anything other than startApi is dropped without an answer, and the session stays in this
    // phase.
    if (r.integer("message id") != kStartApi) {
        return;
    }
    r.integer("version");
    const auto client_id = r.integer("client id");
    if (!r.ok()) {
        close();
        return;
    }
    // The id belongs to this session until the exchange forgets it. When another session holds it,
    // the error is queued before close(), and the peer sends it out before it shuts the socket.
    if (!exchange_.claim_client_id(static_cast<int>(client_id), this)) {
        send_error(-1, 326,
                   "Unable to connect as the client id is already in use. Retry with a unique "
                   "client id.");
        close();
        return;
    }
    // Has to be set before the replies below, because the next valid order id is looked up for
    // this client.
    client_id_ = static_cast<int>(client_id);
    phase_ = Phase::Ready;
    Book& book = exchange_.book();
    send(managed_accounts(exchange_.options().no_accounts ? std::vector<std::string>()
                                                          : book.accounts));
    send(next_valid_id(book.next_id_for(client_id_)));
    // These three are status notices, not failures; they use the error message with id -1 because
    // they answer no particular request.
    send_error(-1, 2104, "Market data farm connection is OK:usfarm");
    send_error(-1, 2106, "HMDS data farm connection is OK:ushmds");
    send_error(-1, 2158, "Sec-def data farm connection is OK:secdefil");
}

// Reads the message id and picks the handler. Small requests go on reading from this reader,
// whereas placeOrder, cancelOrder and reqMktData get the whole payload and start again at its
// first field. A request handled here whose fields cannot be read gets no reply in most cases.
void Session::on_request(std::string_view payload) {
    FieldReader r(payload);
    const auto id = r.integer("message id");
    if (!r.ok()) {
        return;
    }
    // Swallowed without any reply, so that a client can be seen waiting for an answer that does
    // not come.
    if (exchange_.options().ignored_requests.contains(static_cast<int>(id))) {
        return;
    }
    Book& book = exchange_.book();
    switch (id) {
        case kReqManagedAccts:
            send(managed_accounts(exchange_.options().no_accounts ? std::vector<std::string>()
                                                                  : book.accounts));
            break;
        case kReqIds:
            send(next_valid_id(book.next_id_for(client_id_)));
            break;
        case kReqCurrentTime:
            send(current_time(exchange_.now_ms() / 1000));
            break;
        case kReqPositions:
            // The flag outlives the snapshot sent below and is cleared by cancelPositions.
            positions_subscribed_ = true;
            send_positions();
            break;
        case kCancelPositions:
            positions_subscribed_ = false;
            break;
        case kReqAccountSummary: {
            r.integer("version");
            const auto req_id = r.integer("request id");
            r.str("group");
            const std::string tags(r.str("tags"));
            if (r.ok()) {
                send_account_summary(static_cast<int>(req_id), tags);
            }
            break;
        }
        case kReqOpenOrders:
            send_open_orders(false);
            break;
        case kReqAllOpenOrders:
            send_open_orders(true);
            break;
        case kPlaceOrder:
            on_place_order(payload);
            break;
        case kCancelOrder:
            on_cancel_order(payload);
            break;
        case kReqMatchingSymbols: {
            const auto req_id = r.integer("request id");
            const std::string pattern(r.str("pattern"));
            if (r.ok()) {
                send_matching_symbols(static_cast<int>(req_id), pattern);
            }
            break;
        }
        case kReqContractData: {
            r.integer("version");
            const auto req_id = r.integer("request id");
            const auto con_id = r.integer("conId");
            const std::string symbol(r.str("symbol"));
            const std::string sec_type(r.str("secType"));
            r.skip(4, "expiry, strike, right, multiplier");
            const std::string exchange(r.str("exchange"));
            r.str("primaryExchange");
            const std::string currency(r.str("currency"));
            if (r.ok()) {
                send_contract_details(static_cast<int>(req_id), static_cast<int>(con_id), symbol,
                                      sec_type, exchange, currency);
            }
            break;
        }
        case kReqPnl: {
            const auto req_id = r.integer("request id");
            std::string account(r.str("account"));
            if (r.ok()) {
                on_pnl_request(static_cast<int>(req_id), std::move(account));
            }
            break;
        }
        case kCancelPnl:
            pnl_subscriptions_.erase(static_cast<int>(r.integer("request id")));
            break;
        case kReqMktData:
            on_market_data_request(payload);
            break;
        case kCancelMktData:
            r.integer("version");
            // erase returns how many entries it removed, 0 or 1, so cancelling an unknown id
            // leaves the total unchanged.
            exchange_.count_market_data_lines(-static_cast<std::ptrdiff_t>(
                market_data_.erase(static_cast<int>(r.integer("request id")))));
            break;
        case kReqMarketDataType:
            r.integer("version");
            // Applies to later requests; a line already being served keeps the delayed flag it was
            // created with.
            market_data_type_ = static_cast<int>(r.integer("market data type"));
            break;
        case kReqExecutions: {
            r.integer("version");
            const auto req_id = r.integer("request id");
            if (r.ok()) {
                // No executions are reported, just the end marker, so that the client does not
                // wait for more.
                send(exec_details_end(static_cast<int>(req_id)));
            }
            break;
        }
        default:
            // Cancelling an account summary needs nothing (no periodic refresh is simulated);
            // automatic binding and other requests are accepted and ignored.
            break;
    }
}

void Session::send_positions() {
    Book& book = exchange_.book();
    for (const Position& p : book.positions()) {
        // A position whose contract the book does not hold is left out; the end marker is sent
        // even when nothing came before it.
        if (const Contract* c = book.contract(p.con_id)) {
            send(exchange_.options().garbled_positions.contains(c->symbol) ? garbled_position(p, *c)
                                                                           : position(p, *c));
        }
    }
    send(position_end());
}

void Session::send_open_orders(bool all) {
    Book& book = exchange_.book();
    for (const auto& [key, order] : book.orders()) {
        // Without `all`, a client sees just the orders entered under its own client id.
        if (all || order.client_id == client_id_) {
            // Relies on each order in the book naming a contract the book holds; on_place_order
            // resolves the contract before it passes an order on.
            const Contract& c = *book.contract(order.con_id);
            send(open_order(sv_, order, c));
            send(order_status(order));
        }
    }
    send(open_order_end());
}

void Session::send_account_summary(int req_id, std::string_view tags) {
    std::vector<std::string_view> wanted;
    // Running while start <= size also picks up the last tag. For "A,B", of size 3, the passes
    // begin at 0 and 2, and the next start of 4 ends the loop. Tags are not trimmed, so a blank
    // after a comma becomes part of the tag and prevents a match.
    for (std::size_t start = 0; start <= tags.size();) {
        std::size_t comma = std::min(tags.find(',', start), tags.size());
        wanted.push_back(tags.substr(start, comma - start));
        start = comma + 1;
    }
    auto asked = [&](std::string_view tag) {
        return std::find(wanted.begin(), wanted.end(), tag) != wanted.end();
    };
    const Book& book = exchange_.book();
    const auto& accounts =
        exchange_.options().no_accounts ? std::vector<std::string>() : book.accounts;
    for (const std::string& account : accounts) {
        for (const SummaryValue& value : book.summary(account)) {
            // Ledger values are chosen by currency: $LEDGER:ALL takes each of them, $LEDGER:USD
            // those in USD, and a bare $LEDGER those whose currency is BASE. Other values are
            // chosen by their tag name, whatever their currency.
            const bool selected = is_ledger_tag(value.tag)
                                      ? asked("$LEDGER:ALL") ||
                                            asked("$LEDGER:" + value.currency) ||
                                            (value.currency == "BASE" && asked("$LEDGER"))
                                      : asked(value.tag);
            if (selected) {
                send(account_summary(req_id, account, value));
            }
        }
    }
    send(account_summary_end(req_id));
}

void Session::send_contract_details(int req_id, int con_id, std::string_view symbol,
                                    std::string_view sec_type, std::string_view exchange,
                                    std::string_view currency) {
    const Book& book = exchange_.book();
    const Contract* contract = nullptr;
    // As in find_contract, a non-zero id wins over the symbol, but here an empty security type
    // also counts as a stock.
    if (con_id != 0) {
        contract = book.contract(con_id);
    } else if (sec_type.empty() || sec_type == "STK") {
        contract = book.find_stock(symbol, currency);
    }
    // The error alone ends the request; no contract-data end marker follows it.
    if (!contract) {
        send_error(req_id, 200, kNoSecurityDefinition);
        return;
    }
    // The client gets back the exchange it asked for, or the contract's primary exchange if it
    // named none.
    send(contract_data(sv_, req_id, *contract,
                       exchange.empty() ? contract->primary_exchange : exchange));
    send(contract_data_end(req_id));
}

void Session::send_matching_symbols(int req_id, std::string_view pattern) {
    const std::string wanted = upper(pattern);
    std::vector<const Contract*> by_symbol;
    std::vector<const Contract*> by_name;
    // Each symbol starts with the empty string, so without this check an empty pattern would match
    // the whole book.
    if (!wanted.empty()) {
        for (const Contract& c : exchange_.book().contracts()) {
            // Case is ignored on both sides. A contract matching by symbol and by name is listed
            // once, under its symbol.
            if (upper(c.symbol).starts_with(wanted)) {
                by_symbol.push_back(&c);
            } else if (upper(c.long_name).find(wanted) != std::string::npos) {
                by_name.push_back(&c);
            }
        }
    }
    // Symbol matches come first and the list is cut afterwards, so name matches fill only the
    // places left: 10 by symbol and 12 by name give 10 and 6.
    by_symbol.insert(by_symbol.end(), by_name.begin(), by_name.end());
    // The min matters for short lists, which resize would otherwise pad with null pointers up to
    // 16.
    by_symbol.resize(std::min(by_symbol.size(), kMaxSymbolSamples));
    send(symbol_samples(sv_, req_id, by_symbol));
}

// placeOrder carries 114 fields at 177/178; the contract and the main order attributes come
// first and are all the simulator needs. The rest is only checked for its layout, so that a
// client sending one field too many or too few is told so, as TWS would misread it.
void Session::on_place_order(std::string_view payload) {
    FieldReader r(payload);
    r.integer("message id");
    Order order;
    // Read ahead of the checks because the error replies below are addressed by order id.
    order.order_id = static_cast<int>(r.integer("orderId"));
    const auto con_id = r.integer("conId");
    const std::string symbol(r.str("symbol"));
    const std::string sec_type(r.str("secType"));
    r.skip(4, "expiry, strike, right, multiplier");
    order.exchange = std::string(r.str("exchange"));
    r.str("primaryExchange");
    const std::string currency(r.str("currency"));
    r.skip(4, "localSymbol, tradingClass, secIdType, secId");
    order.action = std::string(r.str("action"));
    const auto quantity = r.decimal("totalQuantity");
    order.order_type = std::string(r.str("orderType"));
    order.limit_price = r.optional_real("lmtPrice");
    order.aux_price = r.optional_real("auxPrice");
    order.tif = std::string(r.str("tif"));
    r.str("ocaGroup");
    order.account = std::string(r.str("account"));
    r.str("openClose");
    r.integer("origin");
    order.order_ref = std::string(r.str("orderRef"));
    std::optional<std::string> problem;
    // An error in the leading fields is reported as it is; the full layout is walked only if those
    // could be read.
    if (!r.ok()) {
        problem = r.error()->text();
    } else {
        problem = place_order_layout_problem(sv_, payload);
    }
    if (problem) {
        send_error(order.order_id, 320, "Error reading request: placeOrder: " + *problem);
        return;
    }
    // Problems are reported in a fixed order, one per request: layout with 320, then unknown
    // contract with 200, then the order's content with 201.
    const Contract* contract = find_contract(con_id, sec_type, symbol, currency);
    if (!contract) {
        send_error(order.order_id, 200, kNoSecurityDefinition);
        return;
    }
    order.con_id = contract->con_id;
    // A missing quantity becomes 0 and is rejected below together with negative ones.
    order.quantity = quantity.value_or(0);
    const Book& book = exchange_.book();
    // An order without an account goes to the first one in the book. If the book has none, the
    // account stays empty and fails the account check below.
    if (order.account.empty() && !book.accounts.empty()) {
        order.account = book.accounts.front();
    }
    std::string reason;
    // The first rule that fails supplies the reason. A missing price is an error for LMT alone;
    // other order types pass without one.
    if (order.action != "BUY" && order.action != "SELL" && order.action != "SSHORT") {
        reason = fmt::format("Invalid action {}", order.action);
    } else if (order.quantity <= 0) {
        reason = "The order quantity must be greater than zero";
    } else if (order.order_type == "LMT" && !order.limit_price) {
        reason = "A limit order needs a limit price";
    } else if (std::find(book.accounts.begin(), book.accounts.end(), order.account) ==
               book.accounts.end()) {
        reason = fmt::format("Invalid account {}", order.account);
    }
    if (!reason.empty()) {
        send_error(order.order_id, 201, "Order rejected - reason:" + reason);
        return;
    }
    // Nothing is answered here for an accepted order; the exchange takes over the order and is
    // given this session along with it.
    exchange_.place(*this, std::move(order));
}

void Session::on_cancel_order(std::string_view payload) {
    FieldReader r(payload);
    r.integer("message id");
    // Reading the version field at 192 or later would take the order id for it, and skipping it on
    // older versions would take the version for the order id.
    if (sv_ < kCmeTaggingFields) {
        r.integer("version");
    }
    const auto order_id = r.integer("orderId");
    if (r.ok()) {
        exchange_.cancel(*this, static_cast<int>(order_id));
    }
}

void Session::on_pnl_request(int req_id, std::string account) {
    if (exchange_.options().refuse_pnl) {
        send_error(req_id, 503,
                   "The TWS is out of date and must be upgraded. It does not support PnL "
                   "requests.");
        return;
    }
    // Computed before the account is moved into the subscription below. The client gets its first
    // values at once instead of waiting for a tick.
    Exchange::Pnl values = exchange_.pnl(account);
    send(pnl(req_id, values.daily, values.unrealized, values.realized));
    pnl_subscriptions_.emplace(req_id, std::move(account));
}

// reqMktData version 11 at every version the simulator speaks: the contract, an empty
// delta-neutral contract, generic ticks, snapshot, regulatory snapshot and options. A request
// with one field too many or too few is told so, as TWS would misread it.
void Session::on_market_data_request(std::string_view payload) {
    FieldReader r(payload);
    r.skip(2, "message id, version");
    const auto req_id = static_cast<int>(r.integer("tickerId"));
    const auto con_id = r.integer("conId");
    const std::string symbol(r.str("symbol"));
    const std::string sec_type(r.str("secType"));
    r.skip(5, "expiry, strike, right, multiplier, exchange");
    r.str("primaryExchange");
    const std::string currency(r.str("currency"));
    r.skip(2, "localSymbol, tradingClass");
    if (r.boolean("deltaNeutralContract present")) {
        r.skip(3, "delta-neutral contract");
    }
    r.skip(4, "genericTickList, snapshot, regulatorySnapshot, mktDataOptions");
    // Both directions are checked: ok() fails when fields are missing, and at_end() is false when
    // some are left over.
    if (!r.ok() || !r.at_end()) {
        send_error(req_id, 320,
                   fmt::format(
                       "Error reading request: reqMktData: {}",
                       r.ok() ? fmt::format("more than the {} fields of a reqMktData", r.position())
                              : r.error()->text()));
        return;
    }
    const Contract* contract = find_contract(con_id, sec_type, symbol, currency);
    if (!contract) {
        send_error(req_id, 200, kNoSecurityDefinition);
        return;
    }
    const Options& options = exchange_.options();
    const bool wants_delayed = market_data_type_ == 3 || market_data_type_ == 4;
    // With delayed_only, a client has to ask for delayed data first, by setting market data type 3
    // or 4; otherwise it is refused with 354, just as when there is no market data at all.
    if (options.no_market_data || (options.delayed_only && !wants_delayed)) {
        send_error(req_id, 354, kNotSubscribed);
        return;
    }
    // A request that reuses a live id replaces its line and so passes even at the limit. With a
    // maximum of 2 and ids 5 and 6 in use, a new request for 5 is served while 7 gets error 101.
    if (static_cast<int>(market_data_.size()) >= options.max_tickers &&
        !market_data_.contains(req_id)) {
        send_error(req_id, 101, "Max number of tickers has been reached.");
        return;
    }
    // Depends on the option alone: a client that asked for delayed data still gets live ticks when
    // the simulator offers them.
    const bool delayed = options.delayed_only;
    if (delayed) {
        // A notice rather than a refusal, since the request goes on and ticks follow.
        send_error(req_id, 10167,
                   "Requested market data is not subscribed. Displaying delayed market data.");
    }
    MarketDataLine line{
        QuoteWalk(options.quote_seed, contract->symbol, contract->last_price, contract->min_tick),
        delayed};
    send(market_data_type(req_id, delayed ? 3 : 1));
    send(tick_req_params(req_id, contract->min_tick, "9c0001", 3));
    // Sends the walk's starting quote without a step, and does so before the line is moved into
    // the map.
    send_quote(req_id, line.walk.current(), delayed);
    // `second` is true only for a new id, so replacing a line does not count it twice.
    if (market_data_.insert_or_assign(req_id, std::move(line)).second) {
        exchange_.count_market_data_lines(1);
    }
}

void Session::send_quote_steps() {
    // Taken by reference because step() advances the walk stored in the map; a copy would repeat
    // the same step each time.
    for (auto& [req_id, line] : market_data_) {
        send_quote(req_id, line.walk.step(), line.delayed);
    }
}

// One quote becomes seven messages: three prices with their sizes, the three sizes again on their
// own tick types, and the time in whole seconds as text.
void Session::send_quote(int req_id, const QuoteWalk::Quote& quote, bool delayed) {
    // Both tables have seven entries and thus the same array type, which lets the conditional bind
    // a reference to either one.
    const auto& ticks = delayed ? kDelayedTicks : kLiveTicks;
    send(tick_price(req_id, ticks[0], quote.bid, kQuoteSize));
    send(tick_price(req_id, ticks[1], quote.ask, kQuoteSize));
    send(tick_price(req_id, ticks[2], quote.last, kQuoteSize));
    send(tick_size(req_id, ticks[3], kQuoteSize));
    send(tick_size(req_id, ticks[4], kQuoteSize));
    send(tick_size(req_id, ticks[5], kQuoteSize));
    send(tick_string(req_id, ticks[6], std::to_string(exchange_.now_ms() / 1000)));
}

}  // namespace sim::tws
