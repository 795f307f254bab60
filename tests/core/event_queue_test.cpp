// The queue between the core's events and the page: a flood of game output while the page does not
// read stays bounded and keeps the newest lines; every other event arrives, in order.
#include <gtest/gtest.h>

#include "lib/event_queue.hpp"

using namespace dalvo;

namespace {

Json line(const std::string& id, std::uint64_t n) {
    return Json{{"id", id}, {"level", "INFO"}, {"time", "12:00:00"}, {"thread", "Render thread"}, {"text", "line " + std::to_string(n)}};
}

std::vector<QueuedEvent> drain(EventQueue& q) {
    std::vector<QueuedEvent> all;
    for (;;) {
        auto batch = q.take();
        if (batch.empty()) break;
        for (auto& e : batch) all.push_back(std::move(e));
        q.done();
    }
    return all;
}

}  // namespace

TEST(EventQueue, FloodWhileThePageDoesNotReadStaysBounded) {
    EventQueueLimits limits;
    limits.log_lines = 3000;
    EventQueue q(limits);
    // The page has a batch and does not finish it for the whole burst.
    EXPECT_TRUE(q.push("game", Json{{"id", "a"}, {"state", "running"}}));
    auto first = q.take();
    ASSERT_EQ(first.size(), 1u);

    constexpr std::uint64_t kLines = 1000000;
    std::size_t most_waiting = 0, most_bytes = 0;
    std::vector<std::string> others;
    for (std::uint64_t i = 0; i < kLines; ++i) {
        EXPECT_FALSE(q.push("game-log", line(i % 2 ? "a" : "b", i)));
        if (i % 100000 == 0) {
            // Other events in the flood: never dropped.
            Json p{{"stage", "assets"}, {"done", i}};
            others.push_back(compact(p));
            q.push("launch-progress", p);
        }
        most_waiting = std::max(most_waiting, q.waiting());
        most_bytes = std::max(most_bytes, q.waiting_bytes());
    }
    q.push("game", Json{{"id", "a"}, {"state", "exited"}});
    // Two instances, each capped; the other events come on top.
    EXPECT_LE(most_waiting, 2 * limits.log_lines + others.size() + 1);
    EXPECT_LE(most_bytes, (2 * limits.log_lines + others.size() + 1) * 200);
    EXPECT_EQ(q.dropped(), kLines - 2 * limits.log_lines);

    EXPECT_TRUE(q.done());  // the page is back
    auto got = drain(q);
    std::vector<std::string> got_others, lines_a, lines_b;
    for (auto& e : got) {
        if (e.name == "launch-progress") got_others.push_back(e.payload);
        else if (e.name == "game-log") {
            auto j = Json::parse(e.payload);
            (j["id"] == "a" ? lines_a : lines_b).push_back(j["text"]);
        }
    }
    EXPECT_EQ(got_others, others);
    EXPECT_EQ(got.back().name, "game");
    ASSERT_EQ(lines_a.size(), limits.log_lines);
    ASSERT_EQ(lines_b.size(), limits.log_lines);
    // The newest lines of each instance, in order.
    EXPECT_EQ(lines_a.back(), "line " + std::to_string(kLines - 1));
    EXPECT_EQ(lines_b.back(), "line " + std::to_string(kLines - 2));
    EXPECT_EQ(lines_a.front(), "line " + std::to_string(kLines - 1 - 2 * (limits.log_lines - 1)));
    EXPECT_EQ(q.waiting(), 0u);
    EXPECT_EQ(q.waiting_bytes(), 0u);
}

TEST(EventQueue, OrderBatchesAndWakeUps) {
    EventQueueLimits limits;
    limits.batch_bytes = 100;
    limits.log_lines = 2;
    EventQueue q(limits);
    EXPECT_TRUE(q.push("a", 1));   // the first event wakes the consumer
    EXPECT_FALSE(q.push("b", 2));  // it is already woken
    auto batch = q.take();
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].name, "a");
    EXPECT_EQ(batch[1].payload, "2");
    EXPECT_TRUE(q.take().empty());  // one batch out at a time
    EXPECT_FALSE(q.push("c", 3));   // waits for the page
    EXPECT_TRUE(q.done());
    EXPECT_EQ(q.take().size(), 1u);
    EXPECT_FALSE(q.done());
    EXPECT_TRUE(q.push("d", 4));

    // A batch holds about batch_bytes, but never less than one event.
    q.take();
    q.done();
    q.push("big", std::string(300, 'x'));
    q.push("small", 1);
    EXPECT_EQ(q.take().size(), 1u);
    q.done();
    EXPECT_EQ(q.take().size(), 1u);
    q.done();

    // A line without an instance is capped like any instance's, and waiting lines of a taken batch are
    // no longer counted.
    for (int i = 0; i < 5; ++i) q.push("game-log", Json{{"text", i}});
    auto lines = drain(q);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].payload, R"({"text":4})");
}
