/*
 * Builds the four text reports from a read-only `AppState`. Rows are made of cells that are first
 * turned into text and then padded by `pad_left` or `pad_right`. In the tables a missing text
 * shows as "?" and a missing number as zero, whereas the status report leaves out the line of a
 * missing metric. The widths in each header format are repeated in the row code, so a column has
 * to be changed in both places.
 */
#include "reports.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace quenda::cli {
namespace {

constexpr std::string_view kMissing = "?";

// Widths count characters (code points), not bytes, so non-ASCII symbols line up.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the top bits 10 and are skipped. "é" is 0xC3 0xA9: the
        // first byte counts, the second masks to 0x80 and does not, giving one character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t count = char_count(text);
    // The subtraction is unsigned and would wrap around for a longer text. Such a text is kept
    // whole, so a 12-character symbol in a 10-wide column shifts the rest of its row by two.
    if (count < width) {
        out.append(width - count, ' ');
    }
    return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
    const std::size_t count = char_count(text);
    std::string out;
    // Same rule as in `pad_right`: no truncation, only padding.
    if (count < width) {
        out.append(width - count, ' ');
    }
    return out.append(text);
}

std::string_view text_or_missing(const std::optional<std::string>& text) {
    // The result is a view into the caller's string, so the optional has to outlive its use.
    return text ? std::string_view(*text) : kMissing;
}

// A real with `precision` decimals, right-aligned in `width`; absent prints as zero.
std::string real_cell(std::optional<double> value, std::size_t width, int precision) {
    const double real = value.value_or(0.0);
    // fmt would write "nan" in lower case. Infinities are not caught here and go through the
    // normal formatting.
    if (std::isnan(real)) {
        return pad_left("NaN", width);
    }
    // The inner braces take the precision from the next argument: 1234.5 with precision 2 and
    // width 12 becomes "1234.50" behind five spaces.
    return pad_left(fmt::format("{:.{}f}", real, precision), width);
}

std::string_view paper_or_live(const Account& account) {
    // An account without the flag is shown as "Live"; only an explicit true gives "Paper".
    return account.paperMoney.value_or(false) ? "Paper" : "Live";
}

// The first leg's value when it has one, else the order's own.
std::optional<double> first_leg_or_own(const Order& order,
                                       std::optional<double> OrderLeg::*leg_field,
                                       std::optional<double> own) {
    if (order.legs && !order.legs->empty()) {
        // Tests whether the leg has a value, not whether it is non-zero, so a leg price of 0.0
        // wins over the order's own. Later legs are never looked at.
        if (const std::optional<double>& value = order.legs->front().*leg_field) {
            return value;
        }
    }
    return own;
}

}  // namespace

std::string status_report(const AppState& state) {
    std::string out = "=== Account Status ===\n";
    // Without a current account this whole block is left out, and likewise the metrics block
    // below; the two counts at the end are printed regardless.
    if (const std::optional<Account>& account = state.current_account()) {
        out +=
            fmt::format("Account:  {} ({})\n", account->id, text_or_missing(account->accountCode));
        out += fmt::format("Type:     {}\n", paper_or_live(*account));
        if (account->currency) {
            out += fmt::format("Currency: {}\n", *account->currency);
        }
    }
    if (const std::optional<AccountMetrics>& metrics = state.metrics()) {
        out += "\n--- Metrics ---\n";
        const std::pair<std::string_view, const std::optional<double>*> lines[] = {
            {"Equity:          ", &metrics->equity},
            {"Cash Balance:    ", &metrics->cashWithoutLoan},
            {"Available Funds: ", &metrics->availableFunds},
            {"Open P&L:        ", &metrics->openPl},
            {"Initial Margin:  ", &metrics->initialMargin},
        };
        for (const auto& [label, value] : lines) {
            // `*value` is the optional itself, so a metric of 0.0 still prints as "0.00" and only
            // an absent one is skipped.
            if (*value) {
                out += fmt::format("{}{}\n", label, real_cell(*value, 12, 2));
            }
        }
    }
    out += fmt::format("\nPositions: {}\n", state.positions().size());
    out += fmt::format("Orders:    {}\n", state.orders().size());
    return out;
}

std::string positions_report(const AppState& state) {
    if (state.positions().empty()) {
        return "No open positions.\n";
    }
    std::string out =
        fmt::format("{:<10} {:>8} {:>12} {:>12}\n", "Symbol", "Qty", "Cost", "Cost Basis");
    out += std::string(46, '-') + "\n";
    for (const Position& position : state.positions()) {
        // Falls back from the position's symbol to the code in its key, then to "?". The view
        // points into `state`, which outlives the loop.
        std::string_view symbol = kMissing;
        if (position.symbol) {
            symbol = *position.symbol;
        } else if (position.positionKey && position.positionKey->positionCode) {
            symbol = *position.positionKey->positionCode;
        }
        out +=
            fmt::format("{} {} {} {}\n", pad_right(symbol, 10), real_cell(position.quantity, 8, 1),
                        real_cell(position.cost, 12, 2), real_cell(position.costBasis, 12, 2));
    }
    return out;
}

std::string orders_report(const AppState& state) {
    if (state.orders().empty()) {
        return "No pending orders.\n";
    }
    std::string out = fmt::format("{:<10} {:>6} {:>8} {:>8} {:>10} {:>10}\n", "Symbol", "Side",
                                  "Type", "Qty", "Price", "Status");
    out += std::string(58, '-') + "\n";
    for (const Order& order : state.orders()) {
        // Quantity and price are resolved separately: a first leg with quantity 100 and no price
        // gives 100 from the leg and the price from `limitPrice`.
        const auto quantity = first_leg_or_own(order, &OrderLeg::quantity, order.quantity);
        const auto price = first_leg_or_own(order, &OrderLeg::price, order.limitPrice);
        out += fmt::format("{} {} {} {} {} {}\n", pad_right(text_or_missing(order.instrument), 10),
                           pad_left(text_or_missing(order.side), 6),
                           pad_left(text_or_missing(order.type), 8), real_cell(quantity, 8, 1),
                           real_cell(price, 10, 2), pad_left(text_or_missing(order.status), 10));
    }
    return out;
}

std::string accounts_report(const AppState& state) {
    std::string out = "=== Accounts ===\n";
    // An empty optional equals no string, so when there is no current account the comparison below
    // marks no line with the star.
    const std::optional<std::string> current_id = state.current_account_id();
    for (const Account& account : state.accounts()) {
        const std::string asset_types =
            account.tradeAssetTypes ? fmt::format("{}", fmt::join(*account.tradeAssetTypes, ", "))
                                    : std::string();
        out +=
            fmt::format("  {} ({}) - {} {}{}\n", account.id, text_or_missing(account.accountCode),
                        paper_or_live(account), asset_types, current_id == account.id ? " *" : "");
    }
    return out;
}

}  // namespace quenda::cli
