#pragma once

#include <cstdint>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The simulator's in-memory book and the push envelopes built from it.

namespace dxtrade_sim {

using Json = nlohmann::ordered_json;

/// Accounts, per-account metrics, positions and orders, instruments and quotes, as the platform
/// puts them on the wire. Loaded from a seed file of the same shape (see seed.json).
struct Book {
    Json accounts = Json::array();
    std::string current_account;
    Json metrics = Json::object();    ///< account id -> allMetrics object
    Json positions = Json::object();  ///< account id -> array of positions
    Json orders = Json::object();     ///< account id -> array of working orders
    Json history = Json::object();    ///< account id -> array of finished orders
    Json instruments = Json::array();
    Json quotes = Json::array();

    /// Reads a seed file; the error text says what is wrong with it.
    static std::optional<Book> load(const std::filesystem::path& path, std::string& error);

    const Json* find_account(const std::string& id) const;
    /// The id of the first account whose paperMoney is false, or empty.
    std::string first_live_account() const;
};

/// One envelope `{"accountId":...,"body":...,"type":...}` in the server's JSON style.
std::string envelope(const std::string& type, const Json& account_id, const Json& body);

std::string accounts_envelope(const Book& book, const std::string& current);
std::string metrics_envelope(const Book& book, const std::string& account);
std::string positions_envelope(const Book& book, const std::string& account);
std::string orders_envelope(const Book& book, const std::string& account);
/// Instruments in batches of at most `batch` per envelope, as the platform sends them.
std::vector<std::string> instrument_envelopes(const Book& book, std::size_t batch);
std::string quotes_envelope(const Book& book);
/// `quote` moved by step `step` of a small walk around its seed prices (bid, ask and mark move
/// together, so the spread stays), dated `now_ms`.
Json moved_quote(const Json& quote, std::uint64_t step, std::int64_t now_ms);

/// Atmosphere message-size framing: the length in UTF-16 code units, "|", the message.
std::string frame(const std::string& message);

/// The Atmosphere handshake message for `uuid`: "{uuid}|0|X|", framed.
std::string handshake_message(const std::string& uuid);

}  // namespace dxtrade_sim
