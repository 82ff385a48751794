/*
 * Checks LogFeed, a bounded buffer that threads write lines into and take() empties in one go.
 * When it is full the oldest line gives way to the new one, and the next take() puts a line with
 * the number lost in front.
 */
#include "log_feed.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace quenda::tui {
namespace {

TEST(LogFeed, KeepsTheNewestLinesAndCountsTheDroppedOnes) {
    LogFeed feed(3);
    feed.write(DiagnosticKind::Notice, "[order] one");
    feed.write(DiagnosticKind::Debug, "[ws] two");
    feed.add(LogLine::Kind::Info, "three");
    feed.add(LogLine::Kind::Info, "four");
    const auto lines = feed.take();
    // One notice plus the three lines that fit.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0].text, "1 diagnostic lines dropped (too many at once)");
    EXPECT_EQ(lines[0].kind, LogLine::Kind::Error);
    EXPECT_EQ(lines[1].text, "[ws] two");
    EXPECT_EQ(lines[1].kind, LogLine::Kind::Debug);
    EXPECT_EQ(lines[3].text, "four");
    EXPECT_TRUE(feed.take().empty());
}

TEST(LogFeed, TakesLinesFromSeveralThreadsWhole) {
    LogFeed feed(100000);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&feed, t] {
            for (int i = 0; i < 1000; ++i) {
                feed.write(DiagnosticKind::Notice, std::string(40, static_cast<char>('a' + t)));
            }
        });
    }
    std::size_t taken = 0;
    // Joining first, and staying far below the capacity with 4 x 1000 lines, means that none may
    // be missing.
    for (auto& writer : writers) {
        writer.join();
    }
    for (const LogLine& line : feed.take()) {
        // A line mixed from two writers would differ from 40 copies of its first letter.
        EXPECT_EQ(line.text, std::string(40, line.text[0]));
        ++taken;
    }
    EXPECT_EQ(taken, 4000U);
}

}  // namespace
}  // namespace quenda::tui
