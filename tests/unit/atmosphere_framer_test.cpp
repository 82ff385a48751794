/*
 * Checks how a stream of WebSocket texts is cut into length-prefixed messages and how those become
 * tracking ids and decoded messages. Splitting works on the form "length|body" and keeps an
 * incomplete tail for the next text, so the order of calls on one framer matters. Feeding builds
 * on this and also writes diagnostics, which the tests capture and compare. Recorded fixtures are
 * replayed whole and cut at many points to show that text boundaries do not change the result.
 */
#include "dxtrade/atmosphere_framer.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kTrackingId = "2f3c9a1e-7b4d-4c2a-9e5f-0a1b2c3d4e5f";

// A fixture file holds one WebSocket text message per line.
std::vector<std::string> read_frames(const std::string& name) {
    std::ifstream file(std::string(QUENDA_SOURCE_DIR) + "/tests/fixtures/dxtrade/atmosphere/" +
                       name + ".frames.txt");
    // Reports an unreadable fixture by name; the function then returns no frames.
    EXPECT_TRUE(file) << name;
    std::vector<std::string> frames;
    for (std::string line; std::getline(file, line);) {
        frames.push_back(line);
    }
    return frames;
}

// The defaulted comparison covers ids and messages including their order, so two replays are equal
// only if they delivered the same things in the same sequence.
struct Collected {
    std::vector<std::string> trackingIds;
    std::vector<DxTradeMessage> messages;
    bool operator==(const Collected&) const = default;
};

Collected feed_all(const std::vector<std::string>& texts) {
    // Each replay starts with a new framer, so nothing carried over from an earlier replay can
    // affect it.
    AtmosphereFramer framer;
    Collected out;
    for (const std::string& text : texts) {
        // feed returns a reference, and the loop takes the id and moves the messages out before it
        // calls feed again.
        AtmosphereFrame& frame = framer.feed(text);
        if (frame.trackingId) {
            out.trackingIds.push_back(*frame.trackingId);
        }
        for (DxTradeMessage& message : frame.messages) {
            out.messages.push_back(std::move(message));
        }
    }
    // A replay has to end on a message boundary; carried bytes would mean that a message was left
    // unfinished.
    EXPECT_EQ(framer.carried(), 0u);
    return out;
}

std::vector<std::string> message_types(const Collected& collected) {
    std::vector<std::string> types;
    for (const DxTradeMessage& message : collected.messages) {
        std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                // An Unknown message still knows the type name it was sent with; a decoded one is
                // named by its C++ type. Such C++ names differ between compilers, so they suit
                // counting better than comparing with literals.
                if constexpr (std::is_same_v<M, message::Unknown>) {
                    types.push_back(m.type);
                } else {
                    types.push_back(typeid(M).name());
                }
            },
            message);
    }
    return types;
}

// Fails the calling test if a piece was not length-prefixed, and copies the texts so that they
// outlast the pieces.
std::vector<std::string> framed_texts(std::vector<AtmospherePiece> pieces) {
    std::vector<std::string> texts;
    for (const AtmospherePiece& piece : pieces) {
        EXPECT_EQ(piece.kind, AtmospherePiece::Kind::Message);
        texts.emplace_back(piece.text);
    }
    return texts;
}

TEST(AtmosphereFramer, CutsMessagesByLengthNotAtBars) {
    AtmosphereFramer framer;
    EXPECT_THAT(framed_texts(framer.split("7|yoComet11|yoWebSocket")),
                ElementsAre("yoComet", "yoWebSocket"));
    // The 5 covers "a|b|c" with its bars, "0|" is a message of no characters, and "3|xyz" follows
    // directly.
    EXPECT_THAT(framed_texts(framer.split("5|a|b|c0|3|xyz")), ElementsAre("a|b|c", "", "xyz"));
    // Whitespace before a length and after the last message yields no piece.
    EXPECT_THAT(framed_texts(framer.split(" \n2|ab\r\n")), ElementsAre("ab"));
}

// For lengths 0 to 79 this joins three messages: bars alone, which look like separators; a
// two-byte character before the letters; and a three-byte one after them. The declared length
// grows by one for either character, since it counts UTF-16 units and not bytes.
TEST(AtmosphereFramer, CutsMessagesOfEveryLength) {
    std::string text;
    std::vector<std::string> expected;
    for (std::size_t length = 0; length < 80; ++length) {
        expected.push_back(std::string(length, '|'));
        text += std::to_string(length) + "|" + expected.back();
        expected.push_back("\u00e9" + std::string(length, 'a'));
        text += std::to_string(length + 1) + "|" + expected.back();
        expected.push_back(std::string(length, 'a') + "\u20ac");
        text += std::to_string(length + 1) + "|" + expected.back();
    }
    AtmosphereFramer framer;
    EXPECT_EQ(framed_texts(framer.split(text)), expected);
}

TEST(AtmosphereFramer, CountsUtf16CodeUnits) {
    // Four units although the UTF-8 text has 1 + 2 + 3 + 3 = 9 bytes.
    EXPECT_EQ(utf16_length("A\u00e9\u2013\u20ac"), 4u);
    EXPECT_EQ(utf16_length("\U0001D53C!"), 3u);  // a character above U+FFFF is a surrogate pair
    AtmosphereFramer framer;
    EXPECT_THAT(framed_texts(framer.split("3|\u00e9\u2013\u20ac1|x")),
                ElementsAre("\u00e9\u2013\u20ac", "x"));
    // The astral character counts as two units and y as one, which makes the declared 3. Counting
    // code points would swallow the following 2 as well.
    EXPECT_THAT(framed_texts(framer.split("3|\U0001D53Cy2|ok")), ElementsAre("\U0001D53Cy", "ok"));
}

TEST(AtmosphereFramer, CarriesIncompleteLengthsAndMessagesOver) {
    AtmosphereFramer framer;
    // A lone digit may be the start of a longer length, so it waits for more text.
    EXPECT_THAT(framer.split("1"), IsEmpty());
    EXPECT_THAT(framer.split("0|abc"), IsEmpty());  // "10|" needs ten units
    // The carried bytes include the prefix: "10|" and "abc" make 6.
    EXPECT_EQ(framer.carried(), 6u);
    // The first seven characters complete the ten. The rest, "2|k", is one unit short and stays
    // until the l arrives.
    EXPECT_THAT(framed_texts(framer.split("defghij2|k")), ElementsAre("abcdefghij"));
    EXPECT_THAT(framed_texts(framer.split("l")), ElementsAre("kl"));
    EXPECT_EQ(framer.carried(), 0u);
}

// "42" could be the start of a length, but the brace that follows is neither a digit nor a bar.
// The number is given up without a piece of its own, and the new text comes out whole.
TEST(AtmosphereFramer, CarriedPlainNumberDoesNotSwallowTheNextText) {
    AtmosphereFramer framer;
    EXPECT_THAT(framer.split("42"), IsEmpty());
    const auto pieces = framer.split("{\"type\":\"A\"}");
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].kind, AtmospherePiece::Kind::Unframed);
    EXPECT_EQ(pieces[0].text, "{\"type\":\"A\"}");
}

// After the framed "ab" there is no valid length, so the rest becomes a single unframed piece, bar
// included. It is not carried, since no later text could complete it.
TEST(AtmosphereFramer, TextWithoutLengthPrefixIsUnframed) {
    AtmosphereFramer framer;
    const std::vector<AtmospherePiece> expected = {
        {AtmospherePiece::Kind::Message, "ab"},
        {AtmospherePiece::Kind::Unframed, "X|{\"type\":\"T\"}"},
    };
    EXPECT_EQ(framer.split("2|abX|{\"type\":\"T\"}"), expected);
    EXPECT_EQ(framer.carried(), 0u);
}

TEST(AtmosphereFramer, DropsAMessageTooLargeToCarry) {
    test::CapturedDiagnostics capture(true);
    AtmosphereFramer framer;
    // The declared length is one above the limit of 67108864, so the message is dropped at once
    // instead of being collected.
    EXPECT_THAT(framer.split("67108865|{\"type\":"), IsEmpty());
    EXPECT_EQ(framer.carried(), 0u);
    // Thirty digits do not fit in 64 bits. The length stops at 18446744073709551615, as the
    // diagnostic shows, instead of wrapping round to a small value that would pass the limit.
    EXPECT_THAT(framer.split("123456789012345678901234567890"), IsEmpty());
    EXPECT_EQ(framer.carried(), 0u);
    EXPECT_THAT(capture.lines(),
                ElementsAre("[ws] Dropped an incomplete message of 67108865 chars: larger than "
                            "the 67108864-byte carry-over limit",
                            "[ws] Dropped an incomplete message of 18446744073709551615 chars: "
                            "larger than the 67108864-byte carry-over limit"));
    // A message within the limit is still carried.
    EXPECT_THAT(framer.split("67108864|{"), IsEmpty());
    // Eight digits, the bar and the brace.
    EXPECT_EQ(framer.carried(), 10u);
}

// Every fixture gives the same result whole and split at any byte offset of any of its texts.
class FixtureSplits : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureSplits, SameResultWholeAndSplitAtEveryOffset) {
    const std::vector<std::string> frames = read_frames(GetParam());
    const Collected whole = feed_all(frames);
    // Without messages the comparisons below would hold trivially.
    ASSERT_FALSE(whole.messages.empty());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // Cuts run from 1 to size - 1, so neither half is empty. They count bytes and can
        // therefore fall inside a length prefix or a multi-byte character.
        for (std::size_t cut = 1; cut < frames[f].size(); ++cut) {
            // Rebuilds the sequence with text f in two halves: the texts before it, the halves,
            // then the texts after it.
            std::vector<std::string> texts(frames.begin(), frames.begin() + f);
            texts.push_back(frames[f].substr(0, cut));
            texts.push_back(frames[f].substr(cut));
            texts.insert(texts.end(), frames.begin() + f + 1, frames.end());
            ASSERT_EQ(feed_all(texts), whole) << "text " << f << " cut at " << cut;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureSplits,
                         ::testing::Values("handshake_then_snapshot",
                                           "handshake_with_first_envelope", "positions_split",
                                           "order_with_bar_and_astral"));

// The lines of the framing itself, without those of the body decoders.
std::vector<std::string> framing_lines(const test::CapturedDiagnostics& capture) {
    std::vector<std::string> lines;
    for (const std::string& line : capture.lines()) {
        // rfind with position 0 can match just at the start of the line, which makes it a prefix
        // test.
        if (line.rfind("[ws] Got message", 0) == 0 || line.rfind("[ws] Non-JSON", 0) == 0 ||
            line.rfind("[ws] Failed to parse envelope", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(AtmosphereFrame, HandshakeGivesTrackingIdAndHeartbeatsGiveNothing) {
    test::CapturedDiagnostics capture(true);
    const Collected got = feed_all(read_frames("handshake_then_snapshot"));
    EXPECT_THAT(got.trackingIds, ElementsAre(kTrackingId));
    EXPECT_EQ(message_types(got).size(), 3u);
    // The order matters too: heartbeats and messages are reported in the order of arrival. The
    // account id is printed as JSON, quoted when it is a string and null when there is none.
    EXPECT_THAT(framing_lines(capture),
                ElementsAre("[ws] Non-JSON frame part (1 chars): X",
                            "[ws] Got message type=ACCOUNT_METRICS "
                            "accountId=\"default:1210000001\"",
                            "[ws] Got message type=POSITIONS accountId=\"default:1210000001\"",
                            "[ws] Non-JSON frame part (1 chars): X",
                            "[ws] Got message type=INSTRUMENTS accountId=null"));
}

// Cases that split text at every "|" and so lost data; each now yields its messages.
TEST(AtmosphereFrame, FormerlyLostMessagesDecode) {
    test::CapturedDiagnostics capture(false);
    const auto handshake = read_frames("handshake_then_snapshot");
    // The second text is fed alone, so its envelopes decode without the handshake before them.
    EXPECT_EQ(feed_all({handshake[1]}).messages.size(), 2u);  // two envelopes in one text
    EXPECT_EQ(feed_all(read_frames("positions_split")).messages.size(), 1u);
    EXPECT_EQ(feed_all(read_frames("order_with_bar_and_astral")).messages.size(), 1u);
    const Collected first = feed_all(read_frames("handshake_with_first_envelope"));
    EXPECT_THAT(first.trackingIds, ElementsAre(kTrackingId));
    EXPECT_EQ(first.messages.size(), 1u);
}

struct PieceCase {
    const char* name;
    std::string text;
    std::optional<std::string> trackingId;
    std::size_t messages;
    std::vector<std::string> lines;

    // Makes GoogleTest print the case's name instead of a dump of its bytes.
    friend void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }
};

class PieceRules : public ::testing::TestWithParam<PieceCase> {};

TEST_P(PieceRules, TrackingIdMessagesAndDiagnostics) {
    const PieceCase& c = GetParam();
    test::CapturedDiagnostics capture(true);
    AtmosphereFramer framer;
    const AtmosphereFrame frame = framer.feed(c.text);
    EXPECT_EQ(frame.trackingId, c.trackingId);
    EXPECT_EQ(frame.messages.size(), c.messages);
    // Compares the complete list, so an extra diagnostic fails the case just as a missing one
    // does.
    EXPECT_EQ(capture.lines(), c.lines);
}

// A std::string, because the cases below join it to literals with +.
const std::string kId = kTrackingId;
const std::string kOtherId = "ABCDEF01-2345-6789-abcd-ef0123456789";

// Unframed text is split at bars, and purely numeric parts such as the 0 and the 12 here leave no
// diagnostic. A second id of the right shape is reported as ordinary text. The raw excerpt stops
// at 300 characters: the 6 of {"x":" plus 294 of the letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, PieceRules,
    ::testing::Values(
        PieceCase{
            "UnframedHandshake", kId + "|0|X|", kId, 0, {"[ws] Non-JSON frame part (1 chars): X"}},
        PieceCase{"FirstTrackingIdWins",
                  kId + "|" + kOtherId,
                  kId,
                  0,
                  {"[ws] Non-JSON frame part (36 chars): " + kOtherId}},
        PieceCase{"NotHexIsNoTrackingId",
                  "2f3c9a1e-7b4d-4c2a-9e5f-0a1b2c3d4e5g",
                  std::nullopt,
                  0,
                  {"[ws] Non-JSON frame part (36 chars): 2f3c9a1e-7b4d-4c2a-9e5f-0a1b2c3d4e5g"}},
        PieceCase{"BareHeartbeat", "X", std::nullopt, 0, {"[ws] Non-JSON frame part (1 chars): X"}},
        PieceCase{
            "FramedHeartbeat", "1|X", std::nullopt, 0, {"[ws] Non-JSON frame part (1 chars): X"}},
        PieceCase{"WhitespacePadding", std::string(2048, ' ') + "\n", std::nullopt, 0, {}},
        PieceCase{"GarbageLength",
                  "12a|{}",
                  std::nullopt,
                  0,
                  {"[ws] Non-JSON frame part (3 chars): 12a",
                   "[ws] Failed to parse envelope: missing field `type` | raw: {}"}},
        PieceCase{"UnframedEnvelope",
                  "{\"type\":\"T\",\"accountId\":7}",
                  std::nullopt,
                  1,
                  {"[ws] Got message type=T accountId=7"}},
        PieceCase{
            "UnframedPiecesAfterHeartbeat",
            "X|12|{\"type\":\"T\"}",
            std::nullopt,
            1,
            {"[ws] Non-JSON frame part (1 chars): X", "[ws] Got message type=T accountId=null"}},
        PieceCase{"FramedBrokenEnvelopeReportedWhole",
                  "9|{\"type\":|",
                  std::nullopt,
                  0,
                  {"[ws] Failed to parse envelope: parse error at line 1, column 9: syntax error "
                   "while parsing value - invalid literal; "
                   "last read: '\"type\":|' | raw: {\"type\":|"}},
        PieceCase{"RawCutTo300Characters",
                  "{\"x\":\"" + std::string(400, 'a') + "\"}",
                  std::nullopt,
                  0,
                  {"[ws] Failed to parse envelope: missing field `type` | raw: {\"x\":\"" +
                   std::string(294, 'a')}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AtmosphereFrame, NoLinesWithoutDebug) {
    test::CapturedDiagnostics capture(false);
    AtmosphereFramer framer;
    // With debug on, the three parts 12a, {} and X would each give a line.
    framer.feed("12a|{}|X");
    EXPECT_THAT(capture.lines(), IsEmpty());
}

}  // namespace
}  // namespace quenda::dxtrade
