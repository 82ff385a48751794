/*
 * Compares fast_decode, a shortcut from text to message, with the full path of decode_envelope and
 * into_message. The shortcut may decline by returning nothing, but any answer must equal the
 * reference. This is checked on recorded frames, on a framer run with and without the shortcut,
 * and on a table of awkward bodies that also states whether an answer is expected. A change to
 * either decoder has to keep both in step.
 */
#include "dxtrade/fast_decode.hpp"

#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "dxtrade/atmosphere_framer.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade {
namespace {

// Gives nothing when the envelope is invalid. Comparing a fast answer with this result therefore
// also fails when the fast path accepts text that the reference rejects.
std::optional<DxTradeMessage> reference(std::string_view text) {
    auto envelope = decode_envelope(text);
    if (!envelope) {
        return std::nullopt;
    }
    return into_message(std::move(*envelope));
}

std::vector<std::string> read_frames(const std::string& name) {
    std::ifstream file(std::string(QUENDA_SOURCE_DIR) + "/tests/fixtures/dxtrade/atmosphere/" +
                       name + ".frames.txt");
    // A missing file is recorded as a failure and gives an empty list. ASSERT_TRUE cannot be used
    // here, because it needs a function returning void.
    EXPECT_TRUE(file) << name;
    std::vector<std::string> frames;
    for (std::string line; std::getline(file, line);) {
        frames.push_back(line);
    }
    return frames;
}

const char* const kFixtures[] = {"all_types", "handshake_then_snapshot",
                                 "handshake_with_first_envelope", "order_with_bar_and_astral",
                                 "positions_split"};

// Every framed message of the golden fixtures: where the fast path answers, it gives the
// reference message; and it answers for every high-volume type they hold.
TEST(FastDecode, AgreesWithTheReferenceOnTheFixtures) {
    const test::CapturedDiagnostics quiet(false);
    // One counter per variant alternative, starting at zero and indexed by the answer's position.
    std::vector<std::size_t> answered(std::variant_size_v<DxTradeMessage>);
    for (const char* name : kFixtures) {
        AtmosphereFramer framer;
        for (const std::string& text : read_frames(name)) {
            // Here split is used instead of feed because the test needs the raw text of each
            // message, not the decoded result.
            for (const AtmospherePiece& piece : framer.split(text)) {
                if (piece.kind != AtmospherePiece::Kind::Message) {
                    continue;
                }
                const auto fast = fast_decode(piece.text);
                // Declining is allowed for a single message. The counters checked below keep the
                // test from passing when the fast path declines everything.
                if (fast) {
                    EXPECT_EQ(*fast, reference(piece.text)) << name << ": " << piece.text;
                    ++answered[fast->index()];
                }
            }
        }
    }
    for (const std::size_t index : {2u, 3u, 4u, 5u, 6u}) {  // AccountMetrics ... Quote
        EXPECT_GT(answered[index], 0u) << "alternative " << index;
    }
}

// The framer gives the same messages with the fast path (debugging off) as without it.
TEST(FastDecode, FramerGivesTheSameMessagesEitherWay) {
    for (const char* name : kFixtures) {
        // Each run has its own framer and its own capture, so neither buffered text nor the debug
        // setting passes from one run to the other.
        const auto feed_all = [&](bool debug) {
            const test::CapturedDiagnostics capture(debug);
            AtmosphereFramer framer;
            std::vector<DxTradeMessage> messages;
            for (const std::string& text : read_frames(name)) {
                for (DxTradeMessage& message : framer.feed(text).messages) {
                    messages.push_back(std::move(message));
                }
            }
            return messages;
        };
        EXPECT_EQ(feed_all(false), feed_all(true)) << name;
    }
}

struct TrickyBody {
    const char* name;
    std::string text;
    bool fast;  ///< whether the fast path answers (else the reference path decides)
};

// The element is pasted between the brackets as raw JSON, so it may hold several records, such as
// {"bid":1},{"symbol":"B"}, or be malformed on purpose.
std::string quote(const std::string& element) {
    return R"({"accountId":null,"body":[)" + element + R"(],"type":"QUOTE"})";
}
// The members follow an existing one, so a non-empty argument must begin with a comma. The same
// holds for order and position.
std::string instrument(const std::string& members) {
    return R"({"body":[{"id":1000,"symbol":"SYM")" + members + R"(}],"type":"INSTRUMENTS"})";
}
// The account is raw JSON too: a text id must bring its own quotes, while 12, null or an object
// can be passed directly.
std::string order(const std::string& account, const std::string& members) {
    return R"({"accountId":)" + account + R"(,"body":[{"orderId":48000001)" + members +
           R"(}],"type":"ORDERS"})";
}
std::string position(const std::string& members) {
    return R"({"accountId":"a","body":[{"uid":"u")" + members + R"(}],"type":"POSITIONS"})";
}

// Must be defined above kTricky, which reads it during initialization; objects in one source file
// are initialized in order of definition. The value is 100 arrays nested in one another.
const std::string kDeep = std::string(100, '[') + std::string(100, ']');

// Gives ,"m0":0,"m1":1 and so on. The names are distinct, so a refusal is due to the number of
// members and not to a repeated name.
std::string many_members(int count) {
    std::string members;
    for (int i = 0; i < count; ++i) {
        members += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return members;
}

// A false row need not be invalid: the array-form envelope is fine for the reference, and the
// shortcut merely leaves it alone. Ignored members are still examined in full, so a bad literal, a
// repeated name or a wrong bracket inside them makes it decline. Limits come in pairs around the
// edge: 9223372036854775807 fits a signed 64-bit integer and is answered, one more is not; 100
// extra members are answered, 200 are not. New rows need the expected flag as well as the text.
const TrickyBody kTricky[] = {
    {"plain quote", quote(R"({"symbol":"A","bid":1.5,"ask":2,"markPrice":1.75,"date":5})"), true},
    {"Java-style exponents", quote(R"({"symbol":"A","bid":1.0E-5,"ask":2.5E+3,"markPrice":1E2})"),
     true},
    {"quote without symbol dropped", quote(R"({"bid":1},{"symbol":"B"})"), true},
    {"nulls leave fields absent", quote(R"({"symbol":"A","bid":null,"date":null})"), true},
    {"negative zero integer", quote(R"({"symbol":"A","date":-0})"), true},
    {"largest i64", quote(R"({"symbol":"A","date":9223372036854775807})"), true},
    {"beyond i64", quote(R"({"symbol":"A","date":9223372036854775808})"), false},
    {"beyond u64", quote(R"({"symbol":"A","bid":18446744073709551616})"), false},
    {"real where an integer is read", quote(R"({"symbol":"A","date":1.5})"), false},
    {"NaN text where a number is read", quote(R"({"symbol":"A","bid":"NaN"})"), false},
    {"duplicate member", quote(R"({"symbol":"A","symbol":"B"})"), false},
    {"duplicate envelope member", R"({"type":"QUOTE","body":[{"symbol":"A"}],"type":"QUOTE"})",
     false},
    {"duplicate in an ignored member", instrument(R"(,"extra":{"x":1,"x":2})"), false},
    {"name repeated through an escape", quote(R"({"symbol":"A","s\u0079mbol":"B"})"), false},
    {"bad literal in an ignored member", quote(R"({"symbol":"A","x":[tru]})"), false},
    {"leading zero in an ignored member", quote(R"({"symbol":"A","x":{"y":01}})"), false},
    {"bad escape in an ignored member", quote(R"({"symbol":"A","x":"a\x"})"), false},
    {"lone surrogate in an ignored member", quote(R"({"symbol":"A","x":"\udc00"})"), false},
    {"control character in a name", quote("{\"symbol\":\"A\",\"x\x01\":1}"), false},
    {"mismatched brackets in an ignored member", quote(R"({"symbol":"A","x":[1}})"), false},
    {"missing comma in an ignored member", quote(R"({"symbol":"A","x":[1 2]})"), false},
    {"trailing comma in an ignored member", quote(R"({"symbol":"A","x":{"y":1,}})"), false},
    {"array-form record", quote(R"(["A",1.5,2.5])"), false},
    {"array-form envelope", R"(["QUOTE",null,[{"symbol":"A"}]])", false},
    {"escaped envelope member name", R"({"b\u006fdy":[{"symbol":"A"}],"type":"QUOTE"})", true},
    {"type before the body", R"({"type":"QUOTE","body":[{"symbol":"A","type":"ORDERS"}]})", true},
    {"another type named after the envelope's",
     R"({"body":[],"type":"POSITIONS","accountId":"a","x":{"type":"QUOTE"}})", true},
    {"non-ASCII text", instrument(R"(,"description":"Société Générale – 😀 ∑")"), true},
    {"escaped text", instrument(R"(,"description":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/")"), true},
    {"NUL escape", instrument(R"(,"description":"a\u0000b")"), true},
    {"lone low surrogate", instrument(R"(,"description":"\udc00")"), false},
    {"lone high surrogate", instrument(R"(,"description":"\ud800\u0041")"), false},
    {"u64 id as text", R"({"body":[{"id":18446744073709551615}],"type":"INSTRUMENTS"})", true},
    {"real id", R"({"body":[{"id":1.5}],"type":"INSTRUMENTS"})", false},
    {"i32 out of range", instrument(R"(,"precision":2147483648)"), false},
    {"integral strict real", instrument(R"(,"lotSize":1,"multiplier":-3)"), true},
    {"text map", instrument(R"(,"additionalFields":{"a":"b","c":""})"), true},
    {"text map with a number", instrument(R"(,"additionalFields":{"a":1})"), false},
    {"deep ignored member", instrument(R"(,"extra":)" + kDeep), false},
    {"many members", instrument(many_members(100)), true},
    {"too many members for this path", instrument(many_members(200)), false},
    {"order completed from the envelope",
     order(
         R"("default:1")",
         R"(,"quantity":-100.0,"averagePrice":"NaN","timeInForce":"GTC","createdTime":1718000100000,"legs":[{"positionEffect":"OPENING","price":"NaN","legRatio":1}])"),
     true},
    {"integer account id", order("12", ""), true},
    {"real account id", order("1.5", ""), false},
    {"object account id", order(R"({"a":1})", ""), false},
    {"raw member present", order("null", R"(,"instruments":{"A":1})"), false},
    {"array-form leg", order("null", R"(,"legs":[["A"]])"), false},
    {"duplicate inside a leg", order("null", R"(,"legs":[{"price":1,"price":2}])"), false},
    {"object where a lenient real is read", order("null", R"(,"quantity":{"a":1,"a":2})"), false},
    {"text where a lenient real is read", order("null", R"(,"quantity":"NaN","limitPrice":true)"),
     true},
    {"position", position(R"(,"positionKey":{"instrumentId":7,"positionCode":"p"},"cost":-5)"),
     true},
    {"position raw member", position(R"(,"takeProfit":{"price":1})"), false},
    {"account metrics",
     R"({"accountId":"a","body":{"allMetrics":{"equity":1,"openPl":-1.5,"x":"y"}},"type":"ACCOUNT_METRICS"})",
     true},
    {"duplicate beside the metrics",
     R"({"accountId":"a","body":{"allMetrics":{"equity":1},"x":{"y":1,"y":2}},"type":"ACCOUNT_METRICS"})",
     false},
    {"account metrics without metrics", R"({"accountId":"a","body":{},"type":"ACCOUNT_METRICS"})",
     false},
    {"other type", R"({"body":{"accountId":"a"},"type":"ACCOUNT_SWITCHED"})", false},
    {"missing body", R"({"type":"QUOTE"})", false},
    {"body not a list", R"({"body":{"symbol":"A"},"type":"QUOTE"})", false},
    {"trailing text", quote(R"({"symbol":"A"})") + " x", false},
    {"second document", quote(R"({"symbol":"A"})") + "{}", false},
    {"extra closing bracket", quote(R"({"symbol":"A"})") + "}", false},
    {"white space around", " \r\n\t" + quote(R"({"symbol":"A"})") + "\n", true},
};

class FastDecodeTricky : public ::testing::TestWithParam<TrickyBody> {};

TEST_P(FastDecodeTricky, AnswersOnlyWhatTheReferenceGives) {
    const test::CapturedDiagnostics quiet(false);
    const TrickyBody& body = GetParam();
    const auto fast = fast_decode(body.text);
    // Checked in both directions: a row that loses its fast answer fails, and so does one that
    // starts to get an answer where the reference path should decide.
    EXPECT_EQ(fast.has_value(), body.fast);
    if (fast) {
        // Reached just when there is an answer. Declined rows are not run through the reference,
        // since some of them are invalid there as well.
        EXPECT_EQ(*fast, reference(body.text));
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, FastDecodeTricky, ::testing::ValuesIn(kTricky),
                         [](const auto& param_info) {
                             // Test names may hold letters, digits and underscores, so other
                             // characters are replaced: "non-ASCII text" becomes non_ASCII_text.
                             // The results must stay unique, so two rows may not differ in
                             // punctuation alone.
                             std::string name;
                             for (const char c : std::string(param_info.param.name)) {
                                 // The cast is needed because std::isalnum is undefined for
                                 // negative values, which a plain char can have.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace quenda::dxtrade
