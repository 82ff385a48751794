/*
 * Pins the texts and comparisons of Error, which the program shows to users and passes around in
 * Result. Each factory sets a kind and a message, display() adds the prefix for that kind, and
 * fail() wraps an Error so that a Result can hold it. Changing a text here changes what callers
 * and logs see.
 */
#include "quenda/error.hpp"

#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace quenda {
namespace {

TEST(Error, DisplaysEachKindWithItsPrefix) {
    // The prefix is added without looking at the message, so "Login failed: denied" still gets
    // "login failed: " in front. The live account cases cover all three states of the flag, and
    // its debug form goes into the sentence.
    const std::vector<std::pair<Error, std::string>> cases = {
        {Error::config("Cannot determine home directory"),
         "config error: Cannot determine home directory"},
        {Error::login("Login failed: denied"), "login failed: Login failed: denied"},
        {Error::http("timeout"), "HTTP error: timeout"},
        {Error::websocket("closed"), "WebSocket error: closed"},
        {Error::json("missing field `type`"), "JSON error: missing field `type`"},
        {Error::io("Connection reset by peer"), "IO error: Connection reset by peer"},
        {Error::live_account_guard("A1", std::nullopt),
         "live account guard: account A1 is not a paper account (paperMoney=None). Set "
         "allow_live = true to trade on live accounts."},
        {Error::live_account_guard("U123", false),
         "live account guard: account U123 is not a paper account (paperMoney=Some(false)). Set "
         "allow_live = true to trade on live accounts."},
        {Error::live_account_guard("A1", true),
         "live account guard: account A1 is not a paper account (paperMoney=Some(true)). Set "
         "allow_live = true to trade on live accounts."},
        {Error::http_status(401, "https://dx.example/api/auth/login", "denied"),
         "HTTP error: HTTP 401 from https://dx.example/api/auth/login: denied"},
        {Error::short_locate_not_supported(), "HTTP error: Short locate not supported"},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(error.display(), expected);
    }
}

TEST(Error, KeepsKindAndPayload) {
    const Error guard = Error::live_account_guard("A1", false);
    EXPECT_EQ(guard.kind(), Error::Kind::LiveAccountGuard);
    // For this kind the message is only the account id, and display() builds the sentence around
    // it.
    EXPECT_EQ(guard.message(), "A1");
    EXPECT_EQ(guard.paper_money(), false);
    // Equality takes in the flag as well: false and unknown are different errors for the same
    // account.
    EXPECT_NE(guard, Error::live_account_guard("A1", std::nullopt));

    const Error status = Error::http_status(500, "https://h/x", "");
    EXPECT_EQ(status.kind(), Error::Kind::Http);
    // An empty body still leaves the colon and the space at the end.
    EXPECT_EQ(status.message(), "HTTP 500 from https://h/x: ");
}

TEST(Error, IoFromSystemErrorKeepsItsMessageAndTimeout) {
    const auto timed_out = std::make_error_code(std::errc::timed_out);
    const Error late = Error::io(timed_out);
    EXPECT_EQ(late.kind(), Error::Kind::Io);
    EXPECT_TRUE(late.timed_out());
    // The expected text is taken from the error code itself, since its wording depends on the
    // platform.
    EXPECT_EQ(late.display(), "IO error: " + timed_out.message());

    const Error refused = Error::io(std::make_error_code(std::errc::connection_refused));
    EXPECT_FALSE(refused.timed_out());
    EXPECT_EQ(refused.message(), std::make_error_code(std::errc::connection_refused).message());
}

TEST(Error, DebugFormOfTheOptionalFlag) {
    EXPECT_EQ(debug_form(true), "Some(true)");
    EXPECT_EQ(debug_form(false), "Some(false)");
    EXPECT_EQ(debug_form(std::nullopt), "None");
}

TEST(Error, ResultCarriesValueOrError) {
    const Result<int> ok = 3;
    // A Result<int> takes a plain int as success, while an error has to go through fail().
    const Result<int> failed = fail(Error::config("x"));
    EXPECT_EQ(ok.value(), 3);
    EXPECT_EQ(failed.error(), Error::config("x"));
}

}  // namespace
}  // namespace quenda
