/*
 * Loads a JSON seed into memory and turns parts of it into the text messages a push channel
 * carries. The builders look up one account's share of a table, wrap it through envelope(), which
 * fixes the member order and the number style, and return plain text. Length framing is a separate
 * last step, so a caller passes each envelope through frame() before sending it. Nothing here
 * changes a loaded book; moved_quote() works on a copy of the quote it is given.
 */
#include "book.hpp"

#include <fstream>

#include "java_json.hpp"

namespace dxtrade_sim {

// Only accounts and currentAccount are required: at() throws when they are absent, while value()
// puts an empty container in place of the others. Parse errors and wrong types also arrive as
// exceptions, and the handler turns them into `error`.
std::optional<Book> Book::load(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open seed file " + path.string();
        return std::nullopt;
    }
    try {
        const Json seed = Json::parse(in);
        Book book;
        book.accounts = seed.at("accounts");
        book.current_account = seed.at("currentAccount").get<std::string>();
        book.metrics = seed.value("metrics", Json::object());
        book.positions = seed.value("positions", Json::object());
        book.orders = seed.value("orders", Json::object());
        book.history = seed.value("history", Json::object());
        book.instruments = seed.value("instruments", Json::array());
        book.quotes = seed.value("quotes", Json::array());
        // The array test comes first because find_account() walks the accounts as a list.
        if (!book.accounts.is_array() || book.find_account(book.current_account) == nullptr) {
            error = "seed: currentAccount must name one of the accounts";
            return std::nullopt;
        }
        return book;
    } catch (const std::exception& e) {
        error = std::string("seed: ") + e.what();
        return std::nullopt;
    }
}

// The pointer leads into `accounts`, so it holds only as long as that array is not changed. Null
// means that no account has this id.
const Json* Book::find_account(const std::string& id) const {
    for (const Json& account : accounts) {
        if (account.value("id", "") == id) {
            return &account;
        }
    }
    return nullptr;
}

std::string Book::first_live_account() const {
    for (const Json& account : accounts) {
        // An account without the paperMoney member counts as paper, since the default is true;
        // only an explicit false makes it live.
        if (account.value("paperMoney", true) == false) {
            return account.value("id", "");
        }
    }
    return {};
}

// The account id is a Json and not a string so that messages tied to no account can carry null.
// Members are written in the order they are inserted here.
std::string envelope(const std::string& type, const Json& account_id, const Json& body) {
    Json message = Json::object();
    message["accountId"] = account_id;
    message["body"] = body;
    message["type"] = type;
    return to_java_json(message);
}

std::string accounts_envelope(const Book& book, const std::string& current) {
    Json body = Json::object();
    const Json* account = book.find_account(current);
    // An id that matches no account, such as the empty one from first_live_account(), yields null
    // and not an error.
    body["currentAccount"] = account != nullptr ? *account : Json();
    body["availableAccounts"] = book.accounts;
    return envelope("ACCOUNTS", Json(), body);
}

namespace {

// `absent` decides the JSON type an account without an entry gets: {} for metrics, [] for
// positions and orders.
Json per_account(const Json& table, const std::string& account, Json absent) {
    const auto found = table.find(account);
    return found != table.end() ? *found : absent;
}

}  // namespace

std::string metrics_envelope(const Book& book, const std::string& account) {
    Json body = Json::object();
    body["accountId"] = account;
    body["allMetrics"] = per_account(book.metrics, account, Json::object());
    return envelope("ACCOUNT_METRICS", account, body);
}

std::string positions_envelope(const Book& book, const std::string& account) {
    return envelope("POSITIONS", account, per_account(book.positions, account, Json::array()));
}

std::string orders_envelope(const Book& book, const std::string& account) {
    return envelope("ORDERS", account, per_account(book.orders, account, Json::array()));
}

// Five instruments with a batch of 2 give envelopes of 2, 2 and 1, and an empty list gives no
// envelope at all. `batch` is the step of the outer loop, so it must be at least 1.
std::vector<std::string> instrument_envelopes(const Book& book, std::size_t batch) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < book.instruments.size(); start += batch) {
        Json body = Json::array();
        for (std::size_t i = start; i < book.instruments.size() && i < start + batch; ++i) {
            body.push_back(book.instruments[i]);
        }
        out.push_back(envelope("INSTRUMENTS", Json(), body));
    }
    return out;
}

std::string quotes_envelope(const Book& book) {
    return envelope("QUOTE", Json(), book.quotes);
}

std::string frame(const std::string& message) {
    // UTF-16 code units: one per UTF-8 sequence, two for the four-byte ones.
    std::size_t units = 0;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx continue a character and are skipped. For the two bytes C3
        // A9, C3 counts one unit and A9 none; a character that starts with F0 counts two, as a
        // surrogate pair does.
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return std::to_string(units) + "|" + message;
}

std::string handshake_message(const std::string& uuid) {
    // A 36-character uuid plus the five characters after it makes a message that starts with
    // "41|".
    return frame(uuid + "|0|X|");
}

Json moved_quote(const Json& quote, std::uint64_t step, std::int64_t now_ms) {
    Json moved = quote;
    const double mark = quote.value("markPrice", 0.0);
    // A triangle wave of 21 steps between -10 and +10 ticks of one basis point each.
    const auto phase = static_cast<std::int64_t>(step % 40);
    // Phase 0 gives -10 ticks, 10 gives 0, 20 gives the peak of +10 and 39 gives -9, after which
    // the wave starts again at -10.
    const auto ticks = static_cast<double>(phase < 20 ? phase - 10 : 30 - phase);
    // The shift comes from the mark alone and is added equally to the three prices. With a mark of
    // 100 and 10 ticks it is 0.1. A quote without a mark gets a shift of 0.
    const double shift = mark * 0.0001 * ticks;
    for (const char* field : {"bid", "ask", "markPrice"}) {
        if (quote.contains(field) && quote[field].is_number()) {
            moved[field] = quote[field].get<double>() + shift;
        }
    }
    moved["date"] = now_ms;
    return moved;
}

}  // namespace dxtrade_sim
