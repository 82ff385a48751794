/*
 * Answers the trading requests of the simulated web platform from an in-memory book of accounts,
 * instruments, quotes, orders and positions. A request enters through the dispatcher, which picks
 * a handler by path and method; the handler checks its input, changes the book where needed and
 * returns an HTTP status and body together with the envelopes to push. Orders are either filled on
 * arrival, which updates the position and then the account metrics, or kept as working orders. A
 * separate table holds the latest copy of each order by id, so history can still report orders
 * that have left the working list. Envelopes are built after the book has changed, because they
 * are rendered from its current state. Nothing here takes a lock, so calls that share a book must
 * not overlap.
 */
#include "trading.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "java_json.hpp"

namespace dxtrade_sim {
namespace {

// The push list stays empty, so a refusal reaches the client only as the HTTP response.
ApiReply error(int status, const std::string& code, const std::string& description) {
    Json body = Json::object();
    body["errorCode"] = code;
    body["description"] = description;
    return {status, to_java_json(body), {}};
}

// A null body becomes an empty response rather than the JSON text null; handlers whose result
// travels in the pushes rely on this.
ApiReply ok(const Json& body = Json()) {
    return {200, body.is_null() ? "" : to_java_json(body), {}};
}

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which plain char can yield for non-ASCII bytes.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Missing, empty, malformed and overflowing values all come back as nullopt, so callers need a
// single check.
std::optional<std::int64_t> integer_param(const ApiRequest& request, const std::string& name) {
    const auto found = request.query.find(name);
    if (found == request.query.end() || found->second.empty()) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const std::int64_t value = std::stoll(found->second, &used);
        // stoll stops at the first character it can't use, so the whole text must have been
        // consumed: "12abc" uses 2 of 5 characters and is refused. A sign or leading white space
        // is still accepted.
        return used == found->second.size() ? std::optional(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A missing parameter and an empty one look the same here; a caller that must tell them apart has
// to look in the query itself.
std::string param(const ApiRequest& request, const std::string& name) {
    const auto found = request.query.find(name);
    return found == request.query.end() ? std::string() : found->second;
}

// The fallback also covers a member of the wrong type, for instance a price held as the text
// "NaN", and a value that isn't an object at all, where find returns end.
double number_or(const Json& object, const char* name, double fallback) {
    const auto found = object.find(name);
    return found != object.end() && found->is_number() ? found->get<double>() : fallback;
}

// Linear scan in which the first match wins. The result points into the list, so it holds only
// until that list is changed; null means no match.
const Json* find_by(const Json& list, const char* member, const std::string& value) {
    for (const Json& item : list) {
        const auto found = item.find(member);
        if (found != item.end() && found->is_string() && *found == value) {
            return &item;
        }
    }
    return nullptr;
}

// Creates an empty array on first use, so callers can iterate or append without a check. The
// reference points into the table, and adding another account may move it, so don't keep it across
// such a call.
Json& per_account(Json& table, const std::string& account) {
    if (!table.contains(account)) {
        table[account] = Json::array();
    }
    return table[account];
}

// The order as far as the request describes it, or the reason it is refused.
struct Ticket {
    std::string account;
    std::string symbol;
    // Points into the book's instrument list and isn't null once read_ticket has succeeded.
    const Json* instrument = nullptr;
    double quantity = 0;  // signed
    std::string side;
    std::string type;
    // Set for LIMIT and STOP_LIMIT only; MARKET and STOP leave it empty.
    std::optional<double> limit_price;
    std::string time_in_force;
    std::string position_effect;
    // Empty when the leg names no position; the fill then looks for one by instrument.
    std::string position_code;
    std::string request_id;
};

// Returns nullopt on success and the refusal otherwise. The ticket is filled in as the checks
// pass, so after a refusal it is only partly set and must not be used. The order of the checks
// decides which error a request with several mistakes gets.
std::optional<ApiReply> read_ticket(const Book& book, const std::string& text, Ticket& ticket) {
    // With exceptions turned off, malformed text yields a discarded value, which isn't an object
    // and so falls into the 400 below.
    const Json body = Json::parse(text, nullptr, false);
    if (!body.is_object()) {
        return error(400, "BAD_REQUEST", "Malformed order request");
    }
    const auto account = body.find("accountId");
    if (account == body.end() || !account->is_string() ||
        book.find_account(account->get<std::string>()) == nullptr) {
        return error(400, "INVALID_ACCOUNT", "Unknown account");
    }
    ticket.account = account->get<std::string>();
    const auto legs = body.find("legs");
    // The tests run from the outside in, because value() throws on anything but an object, so the
    // leg's type has to be known before its symbol is read.
    if (legs == body.end() || !legs->is_array() || legs->size() != 1 || !(*legs)[0].is_object() ||
        !(*legs)[0].value("symbol", Json()).is_string()) {
        return error(400, "BAD_REQUEST", "An order needs exactly one leg with a symbol");
    }
    const Json& leg = (*legs)[0];
    ticket.symbol = leg["symbol"].get<std::string>();
    ticket.instrument = find_by(book.instruments, "symbol", ticket.symbol);
    if (ticket.instrument == nullptr) {
        return error(400, "INSTRUMENT_NOT_FOUND", "Unknown instrument " + ticket.symbol);
    }
    // The id is optional, but when sent it must equal the instrument's own, type included: the
    // text "5" doesn't match the number 5. The const lookup needs each instrument in the book to
    // have an id.
    if (leg.contains("instrumentId") && leg["instrumentId"] != (*ticket.instrument)["id"]) {
        return error(400, "INSTRUMENT_MISMATCH", "instrumentId does not match " + ticket.symbol);
    }
    ticket.position_effect = leg.value("positionEffect", "OPENING");
    // Reading through a null default and testing the type lets a missing, null or non-text code
    // count as no code instead of throwing.
    ticket.position_code = leg.value("positionCode", Json()).is_string()
                               ? leg["positionCode"].get<std::string>()
                               : std::string();
    ticket.side = body.value("orderSide", Json()).is_string() ? body["orderSide"].get<std::string>()
                                                              : std::string();
    if (ticket.side != "BUY" && ticket.side != "SELL") {
        return error(400, "INVALID_SIDE", "orderSide must be BUY or SELL");
    }
    const auto quantity = body.find("quantity");
    if (quantity == body.end() || !quantity->is_number() || quantity->get<double>() == 0 ||
        !std::isfinite(quantity->get<double>())) {
        return error(400, "INVALID_QUANTITY", "Quantity must be a non-zero number");
    }
    ticket.quantity = quantity->get<double>();
    // Side and sign have to agree: SELL with -100 passes, SELL with 100 and BUY with -100 are
    // refused. Later steps can therefore take the direction from the sign alone.
    if ((ticket.side == "SELL") != (ticket.quantity < 0)) {
        return error(400, "INVALID_QUANTITY", "Quantity sign does not match the order side");
    }
    const double increment = number_or(*ticket.instrument, "quantityIncrement", 1.0);
    // The sign is dropped before the remainder is taken. With an increment of 1000, a quantity of
    // 2000 leaves 0 and passes, while 1500 leaves 500 and is refused. An increment of zero or less
    // switches the check off.
    if (increment > 0 && std::fmod(std::fabs(ticket.quantity), increment) != 0) {
        return error(400, "INVALID_QUANTITY",
                     "Quantity must be a multiple of " + java_double(increment));
    }
    ticket.type = body.value("orderType", Json()).is_string() ? body["orderType"].get<std::string>()
                                                              : std::string();
    if (ticket.type != "MARKET" && ticket.type != "LIMIT" && ticket.type != "STOP" &&
        ticket.type != "STOP_LIMIT") {
        return error(400, "INVALID_ORDER_TYPE", "Unsupported order type");
    }
    if (ticket.type == "LIMIT" || ticket.type == "STOP_LIMIT") {
        const auto price = body.find("limitPrice");
        if (price == body.end() || !price->is_number() || price->get<double>() <= 0) {
            return error(400, "INVALID_PRICE", "A limit order needs a positive limitPrice");
        }
        ticket.limit_price = price->get<double>();
    }
    ticket.time_in_force = body.value("timeInForce", Json()).is_string()
                               ? body["timeInForce"].get<std::string>()
                               : std::string();
    // The comparison is exact, so lower-case spellings and a missing value, read as empty text,
    // are refused.
    static const char* const kTifs[] = {"GTC", "DAY", "GTD", "IOC", "FOK"};
    if (std::find(std::begin(kTifs), std::end(kTifs), ticket.time_in_force) == std::end(kTifs)) {
        return error(400, "INVALID_TIME_IN_FORCE", "Unsupported time in force");
    }
    ticket.request_id =
        body.value("requestId", Json()).is_string() ? body["requestId"].get<std::string>() : "";
    return std::nullopt;
}

const Json* quote_of(const Book& book, const std::string& symbol) {
    return find_by(book.quotes, "symbol", symbol);
}

}  // namespace

// Keeps a reference to the book, which must outlive the desk, and indexes the orders it already
// holds so that history covers them too.
Desk::Desk(Book& book, std::map<std::string, int> forced_statuses)
    : book_(book), forced_statuses_(std::move(forced_statuses)) {
    // History comes first: when an id appears in both tables, the working order overwrites the
    // historical one.
    for (const Json* table : {&book_.history, &book_.orders}) {
        for (const auto& [account, orders] : table->items()) {
            for (const Json& order : orders) {
                remember(order);
            }
        }
    }
}

// Stores a copy under the order id, replacing any earlier one, so it has to be called again after
// each change of an order. Orders without an integer id are skipped.
void Desk::remember(const Json& order) {
    const auto id = order.find("orderId");
    if (id != order.end() && id->is_number_integer()) {
        all_orders_[id->get<std::int64_t>()] = order;
    }
}

// Returns nullopt when the path is none of the desk's own, which lets the caller tell an unknown
// path from a known one called with the wrong method (405).
std::optional<ApiReply> Desk::handle(const ApiRequest& request) {
    using Route = ApiReply (Desk::*)(const ApiRequest&);
    using ConstRoute = ApiReply (Desk::*)(const ApiRequest&) const;
    // Each entry sets exactly one of the two pointers. Both types are needed because a pointer to
    // a const member function doesn't convert to a pointer to a non-const one.
    struct Entry {
        const char* method;
        const char* path;
        Route route;
        ConstRoute const_route;
    };
    static const Entry kRoutes[] = {
        {"POST", "/api/orders/single", &Desk::place_order, nullptr},
        {"POST", "/api/prospectiveMetrics/orders/single", &Desk::prospective_metrics, nullptr},
        {"DELETE", "/api/orders/cancel", &Desk::cancel_order, nullptr},
        {"POST", "/api/positions/close", &Desk::close_position, nullptr},
        {"GET", "/api/suggest", nullptr, &Desk::suggest},
        {"GET", "/api/instruments/info", nullptr, &Desk::instrument_info},
        {"PUT", "/api/instruments/subscribeInstrumentSymbols", nullptr,
         &Desk::subscribe_instruments},
        {"PUT", "/api/marketdata", nullptr, &Desk::subscribe_market_data},
        {"POST", "/api/orders/historyToOrders", nullptr, &Desk::order_history},
        {"POST", "/api/shortlocate/issue", &Desk::issue_locate, nullptr},
    };
    // Checked ahead of the routes, so a forced path fails for any method, even if no route exists
    // for it, and the book stays untouched.
    if (const auto forced = forced_statuses_.find(request.path); forced != forced_statuses_.end()) {
        return error(forced->second, "SIMULATED_FAILURE", "Simulated failure of " + request.path);
    }
    for (const Entry& entry : kRoutes) {
        if (request.path == entry.path) {
            if (request.method != entry.method) {
                return error(405, "METHOD_NOT_ALLOWED", "Method not allowed");
            }
            return entry.route != nullptr ? (this->*entry.route)(request)
                                          : (this->*entry.const_route)(request);
        }
    }
    // These two paths stand outside the table because their handler takes the new status as an
    // extra argument, which the route pointers have no room for.
    for (const char* action : {"accept", "decline"}) {
        if (request.path == std::string("/api/shortlocate/") + action) {
            if (request.method != "POST") {
                return error(405, "METHOD_NOT_ALLOWED", "Method not allowed");
            }
            return decide_locate(request,
                                 action == std::string("accept") ? "ACCEPTED" : "DECLINED");
        }
    }
    return std::nullopt;
}

// Runs the same checks as placing the order, so both refuse the same input, but takes no order id
// and leaves the book as it was.
ApiReply Desk::prospective_metrics(const ApiRequest& request) {
    Ticket ticket;
    if (auto refused = read_ticket(book_, request.body, ticket)) {
        return *refused;
    }
    const Json* quote = quote_of(book_, ticket.symbol);
    // The limit price comes first, then the mark price; with neither, the price is 0 and so is the
    // margin.
    const double price =
        ticket.limit_price.value_or(quote != nullptr ? number_or(*quote, "markPrice", 0) : 0);
    const double margin_rate = ticket.instrument->value("type", "") == "CFD" ? 0.05 : 0.01;
    // The absolute quantity makes short orders need margin too: -100 of a CFD at 50 gives 100 * 50
    // * 0.05 = 250.
    const double margin = std::fabs(ticket.quantity) * price * margin_rate;
    // value() returns a copy here, and binding it to a const reference keeps it alive to the end
    // of the method. An account without metrics yields an empty object.
    const Json& metrics = book_.metrics.value(ticket.account, Json::object());
    Json body = Json::object();
    body["margin"] = margin;
    body["marginRate"] = margin_rate;
    body["commission"] = 0.0;
    body["availableFundsAfter"] = number_or(metrics, "availableFunds", 0) - margin;
    return ok(body);
}

// Validates, builds the order as PLACED, then either fills it at the touch or adds it to the
// working orders. The reply carries the new id, while the resulting state goes out in the pushes.
ApiReply Desk::place_order(const ApiRequest& request) {
    Ticket ticket;
    if (auto refused = read_ticket(book_, request.body, ticket)) {
        return *refused;
    }
    // Taken only after the checks, so a refused request uses up no id.
    const std::int64_t id = next_order_id_++;
    Json leg = Json::object();
    leg["positionEffect"] = ticket.position_effect;
    leg["ratioQuantity"] = 1;
    // Null rather than empty text, because the fill tests for a string to decide whether the order
    // names a position.
    leg["positionCode"] = ticket.position_code.empty() ? Json() : Json(ticket.position_code);
    leg["instrumentId"] = (*ticket.instrument)["id"];
    leg["symbol"] = ticket.symbol;
    leg["quantity"] = ticket.quantity;
    Json order = Json::object();
    order["orderId"] = id;
    order["accountId"] = ticket.account;
    // The chain id is the order id as text, and cancelling looks the order up by this text.
    order["orderChainId"] = std::to_string(id);
    order["instrument"] = ticket.symbol;
    order["side"] = ticket.side;
    order["status"] = "PLACED";
    order["statusDescription"] = "";
    order["createdTime"] = request.now_ms;
    order["modifiedTime"] = request.now_ms;
    order["quantity"] = ticket.quantity;
    order["remainingQuantity"] = ticket.quantity;
    order["filledQuantity"] = 0.0;
    order["type"] = ticket.type;
    order["limitPrice"] = ticket.limit_price.value_or(0.0);
    // Text stands in for the missing number until a fill puts the real price here.
    order["averagePrice"] = "NaN";
    order["requestId"] = ticket.request_id;
    order["timeInForce"] = ticket.time_in_force;
    order["legs"] = Json::array({leg});

    // Market orders, and limit orders at or through the touch, fill at once.
    const Json* quote = quote_of(book_, ticket.symbol);
    const bool buy = ticket.quantity > 0;
    // A buy trades at the ask, a sell at the bid; 0 means there is no usable price.
    const double touch = quote == nullptr ? 0 : number_or(*quote, buy ? "ask" : "bid", 0);
    // With an ask of 1.1002, a buy limit of 1.1005 fills, at 1.1002, while one of 1.1000 rests.
    // The limit price may be dereferenced because a LIMIT ticket has one. STOP and STOP_LIMIT
    // orders go to the working list.
    const bool marketable = ticket.type == "MARKET" ||
                            (ticket.type == "LIMIT" && touch > 0 &&
                             (buy ? *ticket.limit_price >= touch : *ticket.limit_price <= touch));
    ApiReply reply;
    if (marketable && touch > 0) {
        // The fill must come before both remember, which copies the order as it stands, and the
        // envelopes, which read the updated positions and metrics.
        fill(order, touch, request.now_ms);
        remember(order);
        // A filled order was never in the working list, so it has to be passed along for the
        // client to see it.
        reply.pushes = {orders_update(ticket.account, Json::array({order})),
                        positions_envelope(book_, ticket.account),
                        metrics_envelope(book_, ticket.account)};
    } else {
        per_account(book_.orders, ticket.account).push_back(order);
        remember(order);
        // The order is already in the working list; passing it as changed as well would send it
        // twice.
        reply.pushes = {orders_update(ticket.account, Json::array())};
    }
    Json body = Json::object();
    body["orderId"] = id;
    body["updateOrderId"] = id;
    reply.body = to_java_json(body);
    return reply;
}

// Marks the order as filled at the given price, nets it into the account's positions and refreshes
// the metrics. The order needs its id, account, signed quantity and one leg with instrument,
// symbol and position code (text or null). Remembering the order and building the pushes are left
// to the caller.
void Desk::fill(Json& order, double price, std::int64_t now_ms) {
    const std::string account = order["accountId"].get<std::string>();
    const double quantity = order["quantity"].get<double>();
    order["status"] = "FILLED";
    order["filledQuantity"] = quantity;
    order["remainingQuantity"] = 0.0;
    order["averagePrice"] = price;
    order["fillPrice"] = price;
    order["modifiedTime"] = now_ms;
    order["lastFillTime"] = now_ms;
    // Taken only now: adding members to an ordered object moves the others.
    Json& leg = order["legs"][0];

    Json& positions = per_account(book_.positions, account);
    auto position = positions.end();
    for (auto it = positions.begin(); it != positions.end(); ++it) {
        const Json& key = (*it)["positionKey"];
        // A leg with a code matches that position only; without one, the first position in the
        // same instrument is used, so opposite orders net against each other. If nothing matches,
        // a new position opens under a fresh code.
        const bool same = leg["positionCode"].is_string()
                              ? key.value("positionCode", Json()) == leg["positionCode"]
                              : key.value("instrumentId", Json()) == leg["instrumentId"];
        if (same) {
            position = it;
            break;
        }
    }
    if (position == positions.end()) {
        const Json* instrument = find_by(book_.instruments, "symbol", leg["symbol"]);
        const double margin_rate =
            instrument != nullptr && instrument->value("type", "") == "CFD" ? 0.05 : 0.01;
        Json key = Json::object();
        key["instrumentId"] = leg["instrumentId"];
        key["positionCode"] = std::to_string(next_position_code_++);
        Json added = Json::object();
        // The offset keeps the last group at the 12 digits a UUID needs: order 5 gives
        // 100000000005.
        added["uid"] = "7f1d2c3b-0000-4000-8000-" +
                       std::to_string(100000000000 + order["orderId"].get<std::int64_t>());
        added["accountId"] = account;
        added["positionKey"] = key;
        added["symbol"] = leg["symbol"];
        added["quantity"] = quantity;
        // Cost carries the sign of the quantity: selling 100 at 50 stores -5000.
        added["cost"] = quantity * price;
        added["costBasis"] = quantity * price;
        added["openCost"] = quantity * price;
        added["marginRate"] = margin_rate;
        added["time"] = now_ms;
        added["modifiedTime"] = now_ms;
        // Takes the part after the first colon. Without a colon, find returns npos, npos + 1 wraps
        // to 0 and the whole account name is used.
        added["userLogin"] = account.substr(account.find(':') + 1);
        added["takeProfit"] = Json();
        added["stopLoss"] = Json();
        // Written back so the filled order tells the client which position it opened.
        leg["positionCode"] = key["positionCode"];
        positions.push_back(std::move(added));
    } else {
        Json& held = *position;
        leg["positionCode"] = held["positionKey"].value("positionCode", Json());
        const double before = number_or(held, "quantity", 0);
        const double after = before + quantity;
        if (after == 0) {
            // Erasing invalidates both the iterator and the reference to the held position, so
            // neither may be used after this.
            positions.erase(position);
        } else {
            // Cost follows the average price while the position grows and shrinks in proportion.
            const double cost = number_or(held, "cost", 0);
            // Buying 100 at 60 on top of 100 that cost 5000 gives 11000. Selling 50 of those 200
            // leaves 11000 * 150 / 200 = 8250. Selling 150 at 60 against a long 100 flips it to
            // -50, which starts afresh at -50 * 60 = -3000.
            const double new_cost =
                (std::fabs(after) > std::fabs(before) && before * after > 0)
                    ? cost + quantity * price
                    : (before * after > 0 ? cost * after / before : after * price);
            held["quantity"] = after;
            held["cost"] = new_cost;
            held["costBasis"] = new_cost;
            held["modifiedTime"] = now_ms;
        }
    }
    // Comes last, because it sums over the positions changed above.
    refresh_metrics(account);
}

// Recomputes the figures from cash and the current positions instead of adjusting the old ones, so
// repeated calls don't build up errors. An account without metrics gets a new object with cash 0.
void Desk::refresh_metrics(const std::string& account) {
    Json& metrics = book_.metrics[account];
    if (!metrics.is_object()) {
        metrics = Json::object();
    }
    const double cash = number_or(metrics, "cashBalance", number_or(metrics, "cashWithoutLoan", 0));
    double open_pl = 0;
    double margin = 0;
    for (const Json& position : per_account(book_.positions, account)) {
        const double quantity = number_or(position, "quantity", 0);
        const Json* quote = quote_of(book_, position.value("symbol", ""));
        // Without a quote, the average cost stands in for the mark, so the position adds no profit
        // or loss. This division needs a non-zero quantity; fill removes positions that reach
        // zero.
        const double mark = quote != nullptr ? number_or(*quote, "markPrice", 0)
                                             : number_or(position, "cost", 0) / quantity;
        // Signed cost makes one formula serve both directions: short 100 with cost -5000 at a mark
        // of 48 gives -4800 + 5000 = 200 profit.
        open_pl += quantity * mark - number_or(position, "cost", 0);
        margin += std::fabs(quantity * mark) * number_or(position, "marginRate", 0.01);
    }
    // Rounding to cents happens on the finished sums. With cash 10000, a profit of 200 and a
    // margin of 240, equity is 10200 and available funds are 9960.
    metrics["openPl"] = std::round(open_pl * 100) / 100;
    metrics["equity"] = std::round((cash + open_pl) * 100) / 100;
    metrics["initialMargin"] = std::round(margin * 100) / 100;
    metrics["availableFunds"] = std::round((cash + open_pl - margin) * 100) / 100;
    metrics["availableBalance"] = metrics["availableFunds"];
}

// Sends the account's full working list followed by the changed orders. Those should be orders no
// longer in the list, filled or cancelled, or they would appear twice.
std::string Desk::orders_update(const std::string& account, const Json& changed) const {
    Json body = book_.orders.value(account, Json::array());
    for (const Json& order : changed) {
        body.push_back(order);
    }
    return envelope("ORDERS", account, body);
}

ApiReply Desk::cancel_order(const ApiRequest& request) {
    const std::string account = param(request, "accountId");
    if (book_.find_account(account) == nullptr) {
        return error(400, "INVALID_ACCOUNT", "Unknown account");
    }
    const std::string chain = param(request, "orderChainId");
    Json& working = per_account(book_.orders, account);
    for (auto it = working.begin(); it != working.end(); ++it) {
        if ((*it).value("orderChainId", Json()) == chain) {
            // Copied before the erase, which destroys the element and invalidates the iterator;
            // the loop therefore ends with the return below.
            Json cancelled = *it;
            working.erase(it);
            cancelled["status"] = "CANCELED";
            cancelled["modifiedTime"] = request.now_ms;
            // Replaces the stored copy, so history shows the order as CANCELED.
            remember(cancelled);
            ApiReply reply = ok();
            reply.pushes = {orders_update(account, Json::array({cancelled}))};
            return reply;
        }
    }
    return error(404, "ORDER_NOT_FOUND", "No working order with chain id " + chain);
}

// Closes the whole position with an opposite market order built right here; a quantity in the
// request isn't read. The order skips read_ticket, so increments aren't checked either.
ApiReply Desk::close_position(const ApiRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.value("positionKey", Json()).is_object()) {
        return error(400, "BAD_REQUEST", "Malformed close request");
    }
    const Json& key = body["positionKey"];
    // The account named in the key wins over the one the request came with.
    const std::string account = key.value("accountId", Json()).is_string()
                                    ? key["accountId"].get<std::string>()
                                    : request.account;
    const std::string code = key.value("positionCode", Json()).is_string()
                                 ? key["positionCode"].get<std::string>()
                                 : std::string();
    const Json* position = nullptr;
    for (const Json& held : per_account(book_.positions, account)) {
        if (held["positionKey"].value("positionCode", Json()) == code) {
            position = &held;
        }
    }
    if (position == nullptr) {
        return error(404, "POSITION_NOT_FOUND", "No open position " + code);
    }
    // Symbol and quantity are copied now because the fill erases the position this pointer refers
    // to.
    const std::string symbol = position->value("symbol", "");
    // Negating gives the closing direction: a long 100 becomes a sell of -100, filled at the bid.
    const double quantity = -number_or(*position, "quantity", 0);
    const Json* quote = quote_of(book_, symbol);
    // Refused before an order id is taken, so the book and the counter stay as they were.
    if (quote == nullptr) {
        return error(409, "NO_QUOTE", "No price to close " + symbol);
    }
    Json leg = Json::object();
    leg["instrumentId"] = (*position)["positionKey"]["instrumentId"];
    // Naming the code makes the fill match by position, not by instrument, which matters when an
    // account holds several positions in one symbol.
    leg["positionCode"] = code;
    leg["positionEffect"] = "CLOSING";
    leg["ratioQuantity"] = 1;
    leg["symbol"] = symbol;
    const std::int64_t id = next_order_id_++;
    Json order = Json::object();
    order["orderId"] = id;
    order["accountId"] = account;
    order["orderChainId"] = std::to_string(id);
    order["instrument"] = symbol;
    order["side"] = quantity > 0 ? "BUY" : "SELL";
    order["status"] = "PLACED";
    order["createdTime"] = request.now_ms;
    order["modifiedTime"] = request.now_ms;
    order["quantity"] = quantity;
    order["remainingQuantity"] = quantity;
    order["filledQuantity"] = 0.0;
    order["type"] = "MARKET";
    order["limitPrice"] = 0.0;
    order["requestId"] = body.value("requestId", Json());
    order["timeInForce"] = "GTC";
    order["legs"] = Json::array({leg});
    fill(order, number_or(*quote, quantity > 0 ? "ask" : "bid", 0), request.now_ms);
    remember(order);
    Json answer = Json::object();
    answer["orderId"] = id;
    answer["updateOrderId"] = id;
    ApiReply reply = ok(answer);
    reply.pushes = {orders_update(account, Json::array({order})),
                    positions_envelope(book_, account), metrics_envelope(book_, account)};
    return reply;
}

ApiReply Desk::suggest(const ApiRequest& request) const {
    // Only a missing parameter is refused; an empty text is allowed and matches all instruments.
    if (request.query.count("text") == 0) {
        return error(400, "BAD_REQUEST", "text is required");
    }
    const std::string text = lower(param(request, "text"));
    Json suggests = Json::array();
    for (const Json& instrument : book_.instruments) {
        const std::string symbol = lower(instrument.value("symbol", ""));
        const std::string description = lower(instrument.value("description", ""));
        // rfind with position 0 can match only at the start, so this is a prefix test. The symbol
        // has to begin with the text, while the description may contain it anywhere; both sides
        // are in lower case.
        if (symbol.rfind(text, 0) == 0 || description.find(text) != std::string::npos) {
            Json entry = Json::object();
            entry["id"] = instrument.value("id", Json());
            entry["name"] = instrument.value("symbol", Json());
            entry["description"] = instrument.value("description", Json());
            entry["type"] = instrument.value("type", Json());
            suggests.push_back(std::move(entry));
        }
    }
    Json body = Json::object();
    body["suggests"] = std::move(suggests);
    return ok(body);
}

ApiReply Desk::instrument_info(const ApiRequest& request) const {
    // The offset is required and checked but has no influence on the answer.
    if (!integer_param(request, "timezoneOffset")) {
        return error(400, "BAD_REQUEST", "timezoneOffset must be a whole number of minutes");
    }
    const Json* instrument = find_by(book_.instruments, "symbol", param(request, "symbol"));
    if (instrument == nullptr) {
        return error(404, "INSTRUMENT_NOT_FOUND", "Unknown instrument " + param(request, "symbol"));
    }
    Json body = *instrument;
    const double lot = number_or(*instrument, "lotSize", 1);
    // Volumes are expressed in lots: an increment of 1000 with a lot size of 100000 gives a step
    // of 0.01.
    const double step = number_or(*instrument, "quantityIncrement", 1) / lot;
    body["minVolume"] = step;
    body["maxVolume"] = 50.0;
    body["volumeStep"] = step;
    return ok(body);
}

// Records no subscription: it pushes the known instruments once and leaves unknown symbols out
// without an error.
ApiReply Desk::subscribe_instruments(const ApiRequest& request) const {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.value("instruments", Json()).is_array()) {
        return error(400, "BAD_REQUEST", "instruments must be an array");
    }
    Json known = Json::array();
    for (const Json& symbol : body["instruments"]) {
        // The type test comes first because converting a non-text value to a string would throw.
        if (const Json* instrument =
                symbol.is_string() ? find_by(book_.instruments, "symbol", symbol) : nullptr) {
            known.push_back(*instrument);
        }
    }
    ApiReply reply = ok();
    if (!known.empty()) {
        reply.pushes.push_back(envelope("INSTRUMENTS", Json(), known));
    }
    return reply;
}

// Pushes one snapshot of quotes, trades and summaries for the added symbols and keeps no
// subscription. The list of symbols to remove must be an array but isn't read further.
ApiReply Desk::subscribe_market_data(const ApiRequest& request) const {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.value("symbolsToAdd", Json()).is_array() ||
        !body.value("symbolsToRemove", Json()).is_array()) {
        return error(400, "BAD_REQUEST", "symbolsToAdd and symbolsToRemove must be arrays");
    }
    Json quotes = Json::array();
    Json trades = Json::array();
    Json summaries = Json::array();
    for (const Json& symbol : body["symbolsToAdd"]) {
        const Json* quote = symbol.is_string() ? quote_of(book_, symbol) : nullptr;
        if (quote == nullptr) {
            continue;
        }
        const double mark = number_or(*quote, "markPrice", 0);
        const Json date = quote->value("date", Json());
        quotes.push_back(*quote);
        Json trade = Json::object();
        trade["symbol"] = symbol;
        trade["last"] = mark;
        trade["volume"] = 1250000;
        trade["quantity"] = 100;
        trade["time"] = date;
        trade["lastDirection"] = 1;
        trades.push_back(std::move(trade));
        Json summary = Json::object();
        summary["symbol"] = symbol;
        // The day's figures are fixed ratios of the mark price: a mark of 100 gives a high of
        // 100.4, a low of 99.6, an open of 99.9 and a previous close of 99.8.
        summary["dayHigh"] = mark * 1.004;
        summary["dayLow"] = mark * 0.996;
        summary["dayOpen"] = mark * 0.999;
        summary["dayClosePrice"] = Json();
        summary["prevDayClose"] = mark * 0.998;
        summary["openInterest"] = 0;
        summary["quantity"] = 1250000;
        summaries.push_back(std::move(summary));
    }
    ApiReply reply = ok();
    // The three lists grow together, so testing one is enough; with no known symbol nothing is
    // pushed.
    if (!quotes.empty()) {
        reply.pushes = {envelope("QUOTE", Json(), quotes), envelope("TRADE", Json(), trades),
                        envelope("SUMMARY", Json(), summaries)};
    }
    return reply;
}

// The orders travel in the push while the HTTP body stays empty. The push goes out even when no
// order matches, so the client still gets an empty list.
ApiReply Desk::order_history(const ApiRequest& request) const {
    const auto from = integer_param(request, "from");
    const auto to = integer_param(request, "to");
    if (!from || !to) {
        return error(400, "BAD_REQUEST", "from and to must be epoch milliseconds");
    }
    Json orders = Json::array();
    for (const auto& [id, order] : all_orders_) {
        const Json created = order.value("createdTime", Json());
        // Both ends of the range are inclusive. The type test has to precede the conversions,
        // which throw on a null time.
        if (order.value("accountId", Json()) == request.account && created.is_number() &&
            created.get<std::int64_t>() >= *from && created.get<std::int64_t>() <= *to) {
            orders.push_back(order);
        }
    }
    ApiReply reply = ok();
    reply.pushes = {envelope("ORDERS", request.account, orders)};
    return reply;
}

// Plays the whole exchange in one call: destinations, the pending request, then the quote, pushed
// in that order. The symbol only has to be present; it isn't looked up in the book.
ApiReply Desk::issue_locate(const ApiRequest& request) {
    const std::string account = param(request, "accountId");
    if (book_.find_account(account) == nullptr) {
        return error(400, "INVALID_ACCOUNT", "Unknown account");
    }
    const std::string symbol = param(request, "symbol");
    const auto quantity = integer_param(request, "quantity");
    if (symbol.empty()) {
        return error(400, "BAD_REQUEST", "symbol is required");
    }
    if (!quantity || *quantity <= 0) {
        return error(400, "INVALID_QUANTITY", "quantity must be a positive whole number");
    }
    const std::string id = "SL-" + std::to_string(next_locate_++);
    Json update = Json::object();
    update["id"] = id;
    update["symbol"] = symbol;
    update["requestedQuantity"] = *quantity;
    update["destination"] = "LOCATE-A";
    update["status"] = "PENDING";
    update["createdTime"] = request.now_ms;
    Json destinations = Json::object();
    destinations["destinationCodes"] = Json::array({"LOCATE-A", "LOCATE-B"});
    ApiReply reply;
    reply.pushes.push_back(envelope("SHORT_LOCATE_DESTINATIONS", account, destinations));
    // Rendered while the status is still PENDING; the same object is changed into the quote
    // afterwards, so this line can't move down.
    reply.pushes.push_back(envelope("SHORT_LOCATE_REQUEST", account, update));
    // The desk quotes at once: everything asked for, two cents a share, one minute to decide.
    update["status"] = "QUOTED";
    update["availableQuantity"] = *quantity;
    update["ratePerShare"] = 0.02;
    // 500 shares at 0.02 come to a total of 10.
    update["totalCost"] = static_cast<double>(*quantity) * 0.02;
    update["expirationTime"] = request.now_ms + 60'000;
    reply.pushes.push_back(envelope("SHORT_LOCATE_QUOTE", account, update));
    // Kept in its QUOTED state, the only one from which a decision is accepted, although the HTTP
    // body still reports PENDING.
    locates_[id] = {account, update};
    Json body = Json::object();
    body["locateId"] = id;
    body["status"] = "PENDING";
    reply.body = to_java_json(body);
    return reply;
}

ApiReply Desk::decide_locate(const ApiRequest& request, const std::string& status) {
    const std::string account = param(request, "accountId");
    const auto found = locates_.find(param(request, "locateId"));
    // A locate of another account gets the same 404 as an unknown id.
    if (found == locates_.end() || found->second.account != account) {
        return error(404, "LOCATE_NOT_FOUND", "No short locate " + param(request, "locateId"));
    }
    Json& update = found->second.update;
    // Allows one decision per locate: after an accept the status is ACCEPTED, and a further accept
    // or decline gets the 409. The change sticks because update refers to the stored entry.
    if (update["status"] != "QUOTED") {
        return error(409, "INVALID_STATE",
                     "Short locate " + found->first + " is " + update["status"].get<std::string>());
    }
    update["status"] = status;
    ApiReply reply = ok();
    reply.pushes = {envelope("SHORT_LOCATE_STATUS", account, update)};
    return reply;
}

}  // namespace dxtrade_sim
