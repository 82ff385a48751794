/*
 * Builds the requests for symbol search, instrument details and the two quote subscriptions, and
 * turns the JSON answers of the first two into typed values. Nothing is sent here: the caller
 * passes a base URL and a header list, sends the returned request itself, and hands the parsed
 * answer to the matching reader. Subscription bodies are made apart from the requests that carry
 * them. Both readers wrap a decoding failure in the same I/O error.
 */
#include "dxtrade/instrument_requests.hpp"

#include <fmt/format.h>

#include "dxtrade/envelope_decoder.hpp"
#include "json_kinds.hpp"
#include "types_json.hpp"

namespace quenda::dxtrade {
namespace {

namespace kinds = json_kinds;
using nlohmann::json;

// An indent of -1 puts the JSON on one line. The replace handler writes U+FFFD for invalid UTF-8;
// the default strict handler would throw out of dump on a malformed symbol.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Any JSON value, as the text the suggestion's id becomes.
kinds::Decoded<std::string> id_text(const json& value) {
    return value_to_string(value);
}

kinds::Decoded<SymbolSuggest> read_suggestion(const json& value) {
    kinds::Reader in(value, "SymbolSuggest");
    SymbolSuggest suggest;
    in.read("id", suggest.id, id_text);
    in.read("name", suggest.name, kinds::text);
    in.read("description", suggest.description, kinds::text);
    in.read("type", suggest.type, kinds::text);
    return in.finish(std::move(suggest));
}

// The list stays optional so that an answer without it can be told from a decoding failure until
// read_suggestions settles the matter.
struct Suggestions {
    std::optional<std::vector<SymbolSuggest>> suggests;
};

kinds::Decoded<Suggestions> read_suggest_answer(const json& value) {
    kinds::Reader in(value, "SuggestResponse");
    Suggestions answer;
    in.read("suggests", answer.suggests, kinds::list_of_objects(read_suggestion));
    return in.finish(std::move(answer));
}

Error read_json_error(const kinds::Failure& failure) {
    return Error::io(fmt::format("Failed to read JSON: {}", failure.text()));
}

}  // namespace

HttpRequest suggest_request(std::string_view base_url, HeaderList headers, std::string_view query) {
    // The query goes through encode_query_component because a raw '&' or '#' in it would end the
    // parameter early.
    return {Method::Get,
            fmt::format("{}/api/suggest?text={}", base_url, encode_query_component(query)),
            std::move(headers),
            {}};
}

HttpRequest instrument_info_request(std::string_view base_url, HeaderList headers,
                                    std::string_view symbol) {
    return {
        Method::Get,
        fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                    base_url, encode_query_component(symbol)),
        std::move(headers),
        {}};
}

std::string instrument_subscription_body(const std::vector<std::string>& symbols) {
    // nlohmann reads a list of string-first pairs as an object, so the symbols A and B give
    // {"instruments":["A","B"]}.
    return compact({{"instruments", symbols}});
}

std::string marketdata_subscription_body(const std::vector<std::string>& symbols) {
    return compact({{"symbolsToAdd", symbols}, {"symbolsToRemove", json::array()}});
}

HttpRequest instrument_subscription_request(std::string_view base_url, HeaderList headers,
                                            std::string body) {
    return {Method::Put, fmt::format("{}/api/instruments/subscribeInstrumentSymbols", base_url),
            std::move(headers), std::move(body)};
}

HttpRequest marketdata_subscription_request(std::string_view base_url, HeaderList headers,
                                            std::string body) {
    return {Method::Put, fmt::format("{}/api/marketdata", base_url), std::move(headers),
            std::move(body)};
}

Result<std::vector<SymbolSuggest>> read_suggestions(const json& body) {
    auto answer = read_suggest_answer(body);
    if (!answer) {
        return fail(read_json_error(answer.error()));
    }
    // A missing list counts as no matches, not as an error. Moving the optional lets value_or take
    // the vector over without copying it.
    return std::move(answer->suggests).value_or(std::vector<SymbolSuggest>{});
}

Result<Instrument> read_instrument_info(const json& body) {
    auto instrument = read_instrument(body);
    if (!instrument) {
        return fail(read_json_error(instrument.error()));
    }
    return std::move(*instrument);
}

}  // namespace quenda::dxtrade
