/*
 * Builds a Book from a line-based seed text. load_seed reads a whole file and passes it to
 * parse_seed, which adds the built-in contracts, then cleans each line, splits it into words and
 * hands it to apply. Entries take effect in the order written. The first bad line ends parsing and
 * the partly filled Book is discarded; the error text gains its line number in parse_seed and the
 * file path in load_seed.
 */
#include "sim/tws/seed.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace sim::tws {

namespace {

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        // Trailing blanks bring the scan to the end of the line with nothing collected; without
        // this test they would add an empty word.
        if (i > start) {
            words.emplace_back(line.substr(start, i - start));
        }
    }
    return words;
}

// The text of `line` from its word number `index` on (words counted from 0).
std::string rest_of_line(std::string_view line, std::size_t index) {
    // Walks the original line instead of rejoining split words, so blanks inside the text survive:
    // index 5 of `contract 1 ABC NYSE 10.5 Foo  Inc` yields `Foo  Inc` with both spaces. An index
    // past the last word yields an empty string.
    std::size_t i = 0;
    for (std::size_t word = 0;; ++word) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (word == index) {
            break;
        }
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
    }
    std::string_view rest = line.substr(i);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
        rest.remove_suffix(1);
    }
    return std::string(rest);
}

// Accepts a value only if the whole text is consumed, so `12x`, an empty text, a leading `+` and
// an out-of-range number all give nullopt.
template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Both `unset` and a malformed number return nullopt; only `ok` tells them apart. It is only ever
// cleared, so one flag can collect the outcome of several calls.
std::optional<double> pnl_value(std::string_view text, bool& ok) {
    if (text == "unset") {
        return std::nullopt;
    }
    auto value = number<double>(text);
    ok = ok && value.has_value();
    return value;
}

// Applies one entry; returns an error text without the line prefix.
std::optional<std::string> apply(Book& book, const std::vector<std::string>& w,
                                 std::string_view line) {
    // The caller must pass at least one word, as this is read unchecked.
    const std::string& kind = w[0];
    // Counts the entry's keyword too, so a minimum of 6 means five values after it.
    auto arity = [&](std::size_t least) {
        return w.size() >= least ? std::nullopt
                                 : std::optional(fmt::format("'{}' needs more values", kind));
    };
    if (kind == "account") {
        if (w.size() != 2) {
            return "'account' takes one account id";
        }
        book.accounts.push_back(w[1]);
    } else if (kind == "next-order-id") {
        auto id = w.size() == 2 ? number<int>(w[1]) : std::nullopt;
        if (!id) {
            return "'next-order-id' takes one integer";
        }
        book.next_order_id = *id;
    } else if (kind == "contract") {
        if (auto e = arity(6)) {
            return e;
        }
        auto con_id = number<int>(w[1]);
        auto last = number<double>(w[4]);
        if (!con_id || !last) {
            return "contract id or last price is not a number";
        }
        // The first built-in contract serves as a template, supplying every field not overwritten
        // below. Fields that would describe the wrong company are replaced or cleared; the empty
        // ISIN makes contract_data report no security ids.
        Contract c = builtin_contracts().front();
        c.con_id = *con_id;
        c.symbol = w[2];
        c.primary_exchange = w[3];
        c.sample_exchange = w[3] == "NASDAQ" ? "ISLAND" : w[3];
        c.trading_class = w[3] == "NASDAQ" ? "NMS" : w[2];
        c.last_price = *last;
        // The name is the only value that may contain blanks, which is why it comes last and is
        // taken from the line rather than from one word.
        c.long_name = rest_of_line(line, 5);
        c.industry = c.category = c.subcategory = c.isin = "";
        book.add_contract(std::move(c));
    } else if (kind == "position") {
        if (w.size() != 5) {
            return "'position' takes account, symbol, quantity, average cost";
        }
        auto quantity = number<double>(w[3]);
        auto cost = number<double>(w[4]);
        if (!quantity || !cost) {
            return "quantity or average cost is not a number";
        }
        // The seed names stocks by symbol, while positions and orders refer to a contract id,
        // which ensure_stock supplies.
        book.set_position({w[1], book.ensure_stock(w[2]).con_id, *quantity, *cost});
    } else if (kind == "order") {
        if (auto e = arity(8)) {
            return e;
        }
        Order order;
        order.account = w[1];
        auto id = number<int>(w[2]);
        order.action = w[3];
        auto quantity = number<double>(w[4]);
        if (!id || !quantity) {
            return "order id or quantity is not a number";
        }
        order.order_id = *id;
        order.quantity = *quantity;
        order.con_id = book.ensure_stock(w[5]).con_id;
        order.order_type = w[6];
        // Index of the next unread word, needed because a market order has no price. In `order DU1
        // 7 BUY 100 AAPL LMT 150.25 DAY client=3` the price is word 7, the time in force word 8
        // and options start at 9; with MKT the time in force is word 7. The minimum of eight words
        // makes word 7 present in both cases.
        std::size_t next = 7;
        if (order.order_type != "MKT") {
            auto price = number<double>(w[next++]);
            if (!price) {
                return "the order price is not a number";
            }
            (order.order_type == "STP" ? order.aux_price : order.limit_price) = *price;
        }
        // Reached by a priced order of exactly eight words, whose last word was used as the price.
        if (next >= w.size()) {
            return "'order' needs a time in force";
        }
        order.tif = w[next++];
        for (; next < w.size(); ++next) {
            std::string_view option = w[next];
            // Both prefixes are seven characters long, hence substr(7). Options may come in any
            // order, and a repeated one overrides the earlier value.
            if (option.starts_with("client=")) {
                auto client = number<int>(option.substr(7));
                if (!client) {
                    return "client= takes an integer";
                }
                order.client_id = *client;
            } else if (option.starts_with("status=")) {
                order.status = std::string(option.substr(7));
            } else {
                return fmt::format("unknown order option '{}'", option);
            }
        }
        book.put_order(std::move(order));
    } else if (kind == "summary") {
        if (w.size() != 4 && w.size() != 5) {
            return "'summary' takes account, tag, value and an optional currency";
        }
        book.set_summary(w[1], {w[2], w[3], w.size() == 5 ? w[4] : ""});
    } else if (kind == "pnl") {
        if (w.size() != 5) {
            return "'pnl' takes account, daily, unrealized, realized";
        }
        bool ok = true;
        // All three values are parsed before `ok` is tested, so a bad one anywhere rejects the
        // entry before the book is touched.
        PnlOverride pnl{pnl_value(w[2], ok), pnl_value(w[3], ok), pnl_value(w[4], ok)};
        if (!ok) {
            return "P&L values are numbers or 'unset'";
        }
        book.set_pnl_override(w[1], pnl);
    } else {
        return fmt::format("unknown entry '{}'", kind);
    }
    return std::nullopt;
}

}  // namespace

tl::expected<Book, std::string> parse_seed(std::string_view text) {
    Book book;
    for (Contract& c : builtin_contracts()) {
        book.add_contract(std::move(c));
    }
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Moves past the newline before the line is examined, so the `continue` below cannot loop
        // forever. A final newline leaves the text empty and adds no extra line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A `#` starts a comment anywhere in a line, so no value, not even a contract name, can
        // contain one.
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        // Handles Windows line ends; left in place, the `\r` would stick to the last word and make
        // a number there fail to parse.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::vector<std::string> words = split_words(line);
        // Blank and comment-only lines are skipped but still counted, so reported line numbers
        // match the file. This also guarantees apply its first word.
        if (words.empty()) {
            continue;
        }
        // An entry may fail after it has already changed the book, for example an order with a bad
        // price once its stock was ensured. That does no harm because the book is dropped here.
        if (auto error = apply(book, words, line)) {
            return tl::unexpected(fmt::format("line {}: {}", line_number, *error));
        }
    }
    return book;
}

tl::expected<Book, std::string> load_seed(const std::string& path) {
    // Binary mode keeps the bytes unchanged on every platform, leaving line ends to parse_seed.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return tl::unexpected(fmt::format("cannot read seed file {}", path));
    }
    std::ostringstream text;
    text << file.rdbuf();
    auto book = parse_seed(text.str());
    if (!book) {
        return tl::unexpected(fmt::format("{}: {}", path, book.error()));
    }
    return book;
}

}  // namespace sim::tws
