/*
 * Checks the two layers of the wire format: length-prefixed frames, and the NUL-terminated fields
 * inside them. Streams built with frame() go back through FrameSplitter, cut at different places,
 * and must return the same payloads. FieldWriter output is compared with literal text, and
 * FieldReader takes fields strictly in order, using the given names in its error texts. Both the
 * splitter and the reader stay failed after their first error. Literals passed through nul() show
 * a bar where the payload has a NUL.
 */
#include "tws/wire.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tws_payload.hpp"

namespace tws {
namespace {

using quenda::test::nul;

// Takes out each complete frame. The result of next has two layers: the outer one fails on a
// broken stream, the inner one is empty when more bytes are needed.
std::vector<std::string> drain(FrameSplitter& splitter) {
    std::vector<std::string> frames;
    while (true) {
        auto next = splitter.next();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return one. The check below then leaves the loop, so a failed splitter cannot keep it
        // running.
        EXPECT_TRUE(next.has_value());
        if (!next || !*next) {
            return frames;
        }
        frames.push_back(**next);
    }
}

TEST(TwsFrame, PrefixesBigEndianLength) {
    // The size 13 is 4 prefix bytes plus 9 characters. It must be given, since the literal starts
    // with NUL and would otherwise give an empty string.
    EXPECT_EQ(frame("v165..178"), std::string("\0\0\0\x09v165..178", 13));
    // Three different length bytes show the byte order; a short payload would fill only the last
    // one.
    EXPECT_EQ(frame(std::string(0x010203, 'x')).substr(0, 4), std::string("\0\x01\x02\x03", 4));
}

TEST(TwsFrameSplitter, ReturnsEveryFrameWhateverTheSplit) {
    // The empty payload is there on purpose: a frame of length 0 must come out as a frame and not
    // be taken for missing data.
    const std::vector<std::string> payloads = {nul("15|1|DU1234567|"), nul("9|1|1|"), "",
                                               nul("4|2|-1|2104|farm OK||")};
    std::string stream;
    for (const auto& payload : payloads) {
        stream += frame(payload);
    }
    // The cut runs from 0 up to the full size, so it falls inside prefixes, inside payloads,
    // between frames and at both ends of the stream.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        FrameSplitter splitter;
        splitter.feed(std::string_view(stream).substr(0, cut));
        auto frames = drain(splitter);
        splitter.feed(std::string_view(stream).substr(cut));
        for (auto& f : drain(splitter)) {
            frames.push_back(std::move(f));
        }
        EXPECT_EQ(frames, payloads) << "split at " << cut;
        EXPECT_EQ(splitter.buffered(), 0u);
    }
}

TEST(TwsFrameSplitter, ByteByByteFeeding) {
    const std::string stream = frame(nul("9|1|5|")) + frame(nul("53|1|"));
    FrameSplitter splitter;
    std::vector<std::string> frames;
    // The prefix arrives in pieces too. The frames are 10 and 9 bytes long, so they come out at
    // byte 10 and byte 19.
    for (char c : stream) {
        splitter.feed(std::string_view(&c, 1));
        for (auto& f : drain(splitter)) {
            frames.push_back(std::move(f));
        }
    }
    EXPECT_EQ(frames, (std::vector<std::string>{nul("9|1|5|"), nul("53|1|")}));
}

TEST(TwsFrameSplitter, RefusesOversizedLengthBeforeBufferingItsPayload) {
    FrameSplitter splitter(16);
    splitter.feed(frame(nul("9|1|5|")));
    // Four FF bytes are the length 4294967295, read as unsigned. No payload follows, so the
    // refusal must come from the prefix alone.
    splitter.feed(std::string("\xFF\xFF\xFF\xFF", 4));
    // The good frame that came first is still delivered; the error waits until the reader gets to
    // the bad prefix.
    auto first = splitter.next();
    ASSERT_TRUE(first && *first);
    const auto refused = splitter.next();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Protocol);
    EXPECT_EQ(refused.error().text(), "message length 4294967295 exceeds the limit of 16 bytes");
    // The stream cannot be resynchronised: it stays failed.
    splitter.feed(frame(nul("9|1|5|")));
    EXPECT_FALSE(splitter.next());
    // Bytes fed after the failure are not kept, so a failed stream does not use more and more
    // memory.
    EXPECT_EQ(splitter.buffered(), 0u);

    FrameSplitter at_cap(16);
    // The limit is inclusive: exactly 16 bytes pass.
    at_cap.feed(frame(std::string(16, 'x')));
    EXPECT_TRUE(at_cap.next().value().has_value());
}

TEST(TwsFieldWriter, EncodesEachKind) {
    FieldWriter w;
    w.str("AAPL")
        .str("")
        .integer(-1)
        .integer(9223372036854775807)
        .optional_integer(std::nullopt)
        .optional_integer(7)
        .real(150.25)
        .real(0)
        .real(100)
        .real(0.1)
        .real(kUnsetDouble)
        .real(std::numeric_limits<double>::infinity())
        .optional_real(std::nullopt)
        .decimal(100)
        .decimal(0.5)
        .decimal(1e20)
        .optional_decimal(std::nullopt)
        .boolean(true)
        .boolean(false);
    // Whole reals have no decimal point, so 100 stays 100. An unset double is written out as the
    // largest double, but a missing optional is an empty field. The decimal 1e20 is written in
    // full, without an exponent.
    EXPECT_EQ(w.payload(),
              nul("AAPL||-1|9223372036854775807||7|150.25|0|100|0.1|"
                  "1.7976931348623157e+308|Infinity||100|0.5|100000000000000000000||1|0|"));
    EXPECT_EQ(w.framed(), frame(w.payload()));
}

TEST(TwsFieldReader, ReadsTypedFieldsAndUnsetMarkers) {
    // An unset value has several spellings: an empty field, the largest 32-bit or 64-bit integer,
    // or the largest double.
    const std::string payload =
        nul("5|-110||2147483647|9223372036854775807|201.8829709||1.7976931348623157E308|0.0|"
            "1.0|2147483647|1.7976931348623157E308||1|7|0||Infinity|");
    FieldReader r(payload);
    EXPECT_EQ(r.str("id"), "5");
    EXPECT_EQ(r.integer("position"), -110);
    // The plain reader turns an empty field into 0. Where empty and zero must be told apart, the
    // optional reader is needed.
    EXPECT_EQ(r.integer("empty int"), 0);
    EXPECT_EQ(r.optional_integer("displaySize"), std::nullopt);
    EXPECT_EQ(r.optional_integer("long max"), std::nullopt);
    EXPECT_DOUBLE_EQ(r.real("avgCost"), 201.8829709);
    EXPECT_EQ(r.optional_real("lmtPrice"), std::nullopt);
    EXPECT_EQ(r.optional_real("margin"), std::nullopt);
    EXPECT_EQ(r.optional_real("zero"), 0.0);
    EXPECT_EQ(r.decimal("shares"), 1.0);
    EXPECT_EQ(r.decimal("int max"), std::nullopt);
    EXPECT_EQ(r.decimal("double max"), std::nullopt);
    EXPECT_EQ(r.decimal("empty"), std::nullopt);
    EXPECT_TRUE(r.boolean("one"));
    // Any nonzero number tried here counts as true, not just 1.
    EXPECT_TRUE(r.boolean("seven"));
    EXPECT_FALSE(r.boolean("zero"));
    EXPECT_FALSE(r.boolean("empty"));
    EXPECT_EQ(r.real("infinite"), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(r.at_end());
    EXPECT_TRUE(r.ok());
    // The position is the number of fields read, and the payload has 18.
    EXPECT_EQ(r.position(), 18u);
}

TEST(TwsFieldReader, TrailingFieldsAreIgnoredAndUnterminatedTailIsAField) {
    const std::string payload = nul("9|1|5|extra||");
    FieldReader r(payload);
    // Passes the message id and the version without looking at their values.
    r.skip(2, "header");
    EXPECT_EQ(r.integer("orderId"), 5);
    EXPECT_TRUE(r.ok());
    // The two fields left over are no error, so a message may grow at its end without breaking the
    // reader.
    EXPECT_FALSE(r.at_end());

    // With no NUL at all, the rest of the text counts as one field.
    FieldReader tail(std::string_view("v165..178"));
    EXPECT_EQ(tail.str("range"), "v165..178");
    EXPECT_TRUE(tail.at_end());
}

TEST(TwsFieldReader, FirstFailureNamesTheFieldAndSticks) {
    struct Case {
        std::string payload;
        std::string expected;
    };
    // Fields count from 0, so after the two skipped ones id is field 2 and errorCode field 3. In
    // the first case id reads well as 123 and the message then ends. The last value is all digits
    // but does not fit 64 bits.
    const std::vector<Case> cases = {
        {nul("4|1|123|"), "message ends before field 3 (errorCode)"},
        {nul("4|2|abc|"), "field 2 (id) is not an integer: \"abc\""},
        {nul("4|2|1.5|"), "field 2 (id) is not an integer: \"1.5\""},
        {nul("4|2|99999999999999999999|"),
         "field 2 (id) is not an integer: \"99999999999999999999\""},
    };
    for (const auto& c : cases) {
        FieldReader r(c.payload);
        r.skip(2, "header");
        r.integer("id");
        // In the cases with a bad id this field is missing as well, yet the error must still be
        // the one about id.
        r.integer("errorCode");
        EXPECT_EQ(r.str("errorMsg"), "");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error()->kind(), ErrorKind::Protocol);
        EXPECT_EQ(r.error()->text(), c.expected);
    }

    const std::string bad_real = nul("x|1.2.3|");
    FieldReader r(bad_real);
    r.str("id");
    // A bad number returns the same empty value as an unset one; only error() tells them apart.
    EXPECT_EQ(r.optional_real("price"), std::nullopt);
    EXPECT_EQ(r.error()->text(), "field 1 (price) is not a number: \"1.2.3\"");
}

}  // namespace
}  // namespace tws
