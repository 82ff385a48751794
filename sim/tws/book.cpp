/*
 * Keeps the state of a simulated TWS in memory: contracts, positions, orders, summary values and
 * profit figures. Contracts and positions sit in sequences that keep insertion order, each with an
 * index from key to place, so replacing an entry leaves the other places valid. Orders are keyed
 * by client id and order id, and storing one also raises the highest id noted for that client,
 * from which the next free id is derived. Contracts come first when a book is filled, because
 * positions and orders refer to them by con_id. The functions at the end fill a book with a small
 * fixed set or with generated bulk data.
 */
#include "sim/tws/book.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include <fmt/format.h>

namespace sim::tws {

namespace {

// The size test must come first: std::equal with three iterators reads as many characters from b
// as a holds. The casts to unsigned char are needed because toupper is undefined for negative char
// values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Recorded from TWS for a US stock (contract details of TSLA); every built-in stock reuses them.
constexpr const char* kTradingHours =
    "20221229:0400-20221229:2000;20221230:0400-20221230:2000;20221231:CLOSED;20230101:CLOSED;"
    "20230102:CLOSED;20230103:0400-20230103:2000";
// Same days as above, but each open day runs 0930 to 1600 inside the wider 0400 to 2000 span.
constexpr const char* kLiquidHours =
    "20221229:0930-20221229:1600;20221230:0930-20221230:1600;20221231:CLOSED;20230101:CLOSED;"
    "20230102:CLOSED;20230103:0930-20230103:1600";

// Fields not assigned here keep the defaults of Contract, including the sec_type and currency that
// find_stock compares.
Contract stock(int con_id, std::string symbol, std::string primary, std::string long_name,
               std::string industry, std::string category, std::string subcategory,
               std::string isin, double last_price) {
    Contract c;
    c.con_id = con_id;
    c.symbol = std::move(symbol);
    c.primary_exchange = primary;
    c.sample_exchange = primary == "NASDAQ" ? "ISLAND" : primary;
    // Reads c.symbol because the symbol parameter was moved from above. AAPL on NASDAQ gets ISLAND
    // and NMS, while IBM on NYSE gets NYSE and its own symbol, IBM.
    c.trading_class = primary == "NASDAQ" ? "NMS" : c.symbol;
    c.long_name = std::move(long_name);
    c.industry = std::move(industry);
    c.category = std::move(category);
    c.subcategory = std::move(subcategory);
    c.isin = std::move(isin);
    c.trading_hours = kTradingHours;
    c.liquid_hours = kLiquidHours;
    c.derivative_sec_types = {"CFD", "OPT", "IOPT", "WAR", "BAG"};
    c.last_price = last_price;
    return c;
}

// Account-summary values of a fresh paper account, in the order TWS sends them.
const std::vector<SummaryValue>& default_summary() {
    // Built once, on the first call, and shared as const; summary() works on a copy. Some tags
    // occur twice, such as CashBalance for BASE and for USD, so only tag and currency together
    // identify an entry.
    static const std::vector<SummaryValue> values = {
        {"AccountType", "INDIVIDUAL", ""},
        {"NetLiquidation", "1012345.67", "USD"},
        {"TotalCashValue", "987654.32", "USD"},
        {"SettledCash", "987654.32", "USD"},
        {"AccruedCash", "123.45", "USD"},
        {"BuyingPower", "4049382.68", "USD"},
        {"EquityWithLoanValue", "1012345.67", "USD"},
        {"PreviousEquityWithLoanValue", "1009876.54", "USD"},
        {"GrossPositionValue", "27345.10", "USD"},
        {"RegTEquity", "1012345.67", "USD"},
        {"RegTMargin", "13672.55", "USD"},
        {"SMA", "998765.43", "USD"},
        {"InitMarginReq", "8203.53", "USD"},
        {"MaintMarginReq", "6836.28", "USD"},
        {"AvailableFunds", "1004142.14", "USD"},
        {"ExcessLiquidity", "1005509.39", "USD"},
        {"Cushion", "0.993247", ""},
        {"FullInitMarginReq", "8203.53", "USD"},
        {"FullMaintMarginReq", "6836.28", "USD"},
        {"FullAvailableFunds", "1004142.14", "USD"},
        {"FullExcessLiquidity", "1005509.39", "USD"},
        {"LookAheadNextChange", "0", ""},
        {"LookAheadInitMarginReq", "8203.53", "USD"},
        {"LookAheadMaintMarginReq", "6836.28", "USD"},
        {"LookAheadAvailableFunds", "1004142.14", "USD"},
        {"LookAheadExcessLiquidity", "1005509.39", "USD"},
        {"HighestSeverity", "0", ""},
        {"DayTradesRemaining", "-1", ""},
        {"Leverage", "0.03", ""},
        // Cash-ledger values, selected by the $LEDGER tags (per currency and for BASE).
        {"CashBalance", "987654.32", "BASE"},
        {"TotalCashBalance", "987654.32", "BASE"},
        {"NetLiquidationByCurrency", "1012345.67", "BASE"},
        {"UnrealizedPnL", "1234.50", "BASE"},
        {"RealizedPnL", "0.00", "BASE"},
        {"ExchangeRate", "1.00", "BASE"},
        {"CashBalance", "987654.32", "USD"},
        {"TotalCashBalance", "987654.32", "USD"},
        {"NetLiquidationByCurrency", "1012345.67", "USD"},
        {"UnrealizedPnL", "1234.50", "USD"},
        {"RealizedPnL", "0.00", "USD"},
        {"ExchangeRate", "1.00", "USD"},
    };
    return values;
}

}  // namespace

std::vector<Contract> builtin_contracts() {
    return {
        stock(265598, "AAPL", "NASDAQ", "APPLE INC", "Technology", "Computers", "Computers",
              "US0378331005", 201.94),
        stock(272093, "MSFT", "NASDAQ", "MICROSOFT CORP", "Technology", "Software",
              "Applications Software", "US5949181045", 412.35),
        stock(76792991, "TSLA", "NASDAQ", "TESLA INC", "Consumer, Cyclical", "Auto Manufacturers",
              "Auto-Cars/Light Trucks", "US88160R1014", 196.52),
        stock(3691937, "AMZN", "NASDAQ", "AMAZON.COM INC", "Communications", "Internet",
              "E-Commerce/Products", "US0231351067", 178.25),
        stock(8314, "IBM", "NYSE", "INTL BUSINESS MACHINES CORP", "Technology", "Computers",
              "Computer Services", "US4592001014", 167.80),
    };
}

const Contract* Book::contract(int con_id) const {
    auto it = contract_index_.find(con_id);
    return it == contract_index_.end() ? nullptr : &contracts_[it->second];
}

// An empty currency matches any. If several stocks share a symbol, the one added first wins.
const Contract* Book::find_stock(std::string_view symbol, std::string_view currency) const {
    for (const Contract& c : contracts_) {
        if (c.sec_type == "STK" && equal_ignoring_case(c.symbol, symbol) &&
            (currency.empty() || equal_ignoring_case(c.currency, currency))) {
            return &c;
        }
    }
    return nullptr;
}

// A known con_id is overwritten in place, so its position in the sequence and its index entry stay
// as they are.
void Book::add_contract(Contract contract) {
    if (auto it = contract_index_.find(contract.con_id); it != contract_index_.end()) {
        contracts_[it->second] = std::move(contract);
        return;
    }
    // Keeps next_con_id_ above every con_id added, so add_stock gets an unused one. After TSLA
    // with 76792991 it is at least 76792992.
    next_con_id_ = std::max(next_con_id_, contract.con_id + 1);
    // The size before the push is the place the new contract will take, so this has to precede
    // push_back, which also moves the contract away.
    contract_index_.emplace(contract.con_id, contracts_.size());
    contracts_.push_back(std::move(contract));
}

const Contract& Book::ensure_stock(const std::string& symbol) {
    if (const Contract* found = find_stock(symbol, "")) {
        return *found;
    }
    return add_stock(symbol);
}

// Does not look for an existing stock with this symbol; ensure_stock does that first. Returning
// back() is right because next_con_id_ is unused, which makes add_contract append rather than
// replace.
const Contract& Book::add_stock(const std::string& symbol) {
    Contract c = stock(next_con_id_, symbol, "NYSE", symbol + " INC", "", "", "", "", 100.0);
    add_contract(std::move(c));
    return contracts_.back();
}

// One position per account and con_id: a second call replaces the first and does not add
// quantities.
void Book::set_position(Position position) {
    auto key = std::make_tuple(position.account, position.con_id);
    if (auto it = position_index_.find(key); it != position_index_.end()) {
        positions_[it->second] = std::move(position);
        return;
    }
    position_index_.emplace(std::move(key), positions_.size());
    positions_.push_back(std::move(position));
}

Position* Book::position(const std::string& account, int con_id) {
    auto it = position_index_.find(std::make_tuple(account, con_id));
    return it == position_index_.end() ? nullptr : &positions_[it->second];
}

Order* Book::order(int client_id, int order_id) {
    auto it = orders_.find({client_id, order_id});
    return it == orders_.end() ? nullptr : &it->second;
}

// Stores or replaces the order under its client and order id and returns the stored copy. A
// perm_id of 0 means none is assigned yet, so a replacement must carry the old perm_id to keep it.
Order& Book::put_order(Order order) {
    if (order.perm_id == 0) {
        order.perm_id = next_perm_id();
    }
    note_used_id(order.client_id, order.order_id);
    auto key = std::make_pair(order.client_id, order.order_id);
    return orders_.insert_or_assign(key, std::move(order)).first->second;
}

// Leaves used_ids_ alone, so a removed order's id is not handed out again. An unknown order is
// ignored.
void Book::remove_order(int client_id, int order_id) {
    orders_.erase({client_id, order_id});
}

// The shared next_order_id is a lower bound for all clients. With order 1 noted for client 0, the
// result is the larger of next_order_id and 2.
int Book::next_id_for(int client_id) const {
    auto it = used_ids_.find(client_id);
    return it == used_ids_.end() ? next_order_id : std::max(next_order_id, it->second + 1);
}

void Book::note_used_id(int client_id, int order_id) {
    // A client seen for the first time starts at 0, so negative ids never lower the mark.
    int& highest = used_ids_[client_id];
    highest = std::max(highest, order_id);
}

// Replays the account's set values over the defaults in the order they were set, so the latest one
// wins. A pair of tag and currency that is not there yet goes to the end, where a later value for
// the same pair finds it.
std::vector<SummaryValue> Book::summary(const std::string& account) const {
    std::vector<SummaryValue> values = default_summary();
    if (auto it = summaries_.find(account); it != summaries_.end()) {
        for (const SummaryValue& set : it->second) {
            auto same = std::find_if(values.begin(), values.end(), [&](const SummaryValue& v) {
                return v.tag == set.tag && v.currency == set.currency;
            });
            if (same != values.end()) {
                *same = set;
            } else {
                values.push_back(set);
            }
        }
    }
    return values;
}

// Appends without replacing; duplicates are settled when summary() replays the list.
void Book::set_summary(const std::string& account, SummaryValue value) {
    summaries_[account].push_back(std::move(value));
}

std::optional<PnlOverride> Book::pnl_override(const std::string& account) const {
    auto it = pnl_overrides_.find(account);
    return it == pnl_overrides_.end() ? std::nullopt : std::optional(it->second);
}

void Book::set_pnl_override(const std::string& account, PnlOverride pnl) {
    pnl_overrides_[account] = pnl;
}

// Uses find so that asking about an unknown account gives 0 without creating an entry.
double Book::realized_pnl(const std::string& account) const {
    auto it = realized_.find(account);
    return it == realized_.end() ? 0.0 : it->second;
}

void Book::add_realized_pnl(const std::string& account, double amount) {
    realized_[account] += amount;
}

// The counter is written as eight lowercase hex digits, zero-padded: 26 becomes 0000001a. Each
// call advances it.
std::string Book::next_exec_id() {
    return fmt::format("0000e0d5.{:08x}.01.01", next_exec_++);
}

Book default_book() {
    Book book;
    book.accounts = {"DU1234567", "U1234567"};
    for (Contract& c : builtin_contracts()) {
        book.add_contract(std::move(c));
    }
    book.set_position({"DU1234567", 265598, 100, 185.25});
    book.set_position({"DU1234567", 272093, -20, 420.10});
    book.set_position({"U1234567", 76792991, 10, 240.0});
    Order order;
    order.order_id = 1;
    order.client_id = 0;
    order.account = "DU1234567";
    order.con_id = 8314;
    order.action = "BUY";
    order.quantity = 10;
    order.order_type = "LMT";
    // Below IBM's last price of 167.80, so this buy limit does not cross the market in the default
    // data.
    order.limit_price = 150.0;
    order.tif = "GTC";
    book.put_order(order);
    return book;
}

// Adds count stocks named SYM00001 onwards with one position each, in the first account. A
// repeated call finds the same symbols in held, reuses their contracts and replaces the positions.
void generate_positions(Book& book, int count) {
    const std::string account = book.accounts.empty() ? "DU1234567" : book.accounts.front();
    // Only a stock the book held before can match a generated symbol; looking every symbol up
    // among all contracts would make a large book quadratic.
    std::unordered_set<std::string> held;
    // Symbols are stored in upper case because find_stock ignores case; a held "sym00001" must
    // also count as a match.
    for (const Contract& c : book.contracts()) {
        if (c.sec_type == "STK") {
            std::string upper = c.symbol;
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
            held.insert(std::move(upper));
        }
    }
    for (int i = 1; i <= count; ++i) {
        std::string symbol = fmt::format("SYM{:05}", i);
        const Contract& c =
            held.count(symbol) != 0 ? book.ensure_stock(symbol) : book.add_stock(symbol);
        // Every seventh position is negative, and the last value cycles from 10 to 109. For i = 7
        // this gives -7 at 17.0, for i = 100 it gives 100 at 10.0.
        book.set_position(
            {account, c.con_id, static_cast<double>(i % 7 == 0 ? -i : i), 10.0 + i % 100});
    }
}

void generate_orders(Book& book, int count) {
    const std::string account = book.accounts.empty() ? "DU1234567" : book.accounts.front();
    // Read once before the loop, since put_order can raise the next free id while the orders are
    // being added.
    const int first = book.next_id_for(0);
    // The modulo below needs at least one contract, so an empty book gets the built-in ones.
    if (book.contracts().empty()) {
        for (Contract& c : builtin_contracts()) {
            book.add_contract(std::move(c));
        }
    }
    for (int i = 0; i < count; ++i) {
        Order order;
        order.order_id = first + i;
        order.account = account;
        // Goes round the contracts in order: with the five built-in ones, i = 0 and i = 5 both
        // pick AAPL, first as a buy and then as a sell.
        order.con_id =
            book.contracts()[static_cast<std::size_t>(i) % book.contracts().size()].con_id;
        order.action = i % 2 == 0 ? "BUY" : "SELL";
        order.quantity = 1 + i % 50;
        order.order_type = "LMT";
        // Far from the built-in last prices, which lie between 167.80 and 412.35: buys wait at 50
        // and sells at 900, so neither crosses at those prices.
        order.limit_price = i % 2 == 0 ? 50.0 : 900.0;
        order.tif = "GTC";
        book.put_order(order);
    }
}

}  // namespace sim::tws
