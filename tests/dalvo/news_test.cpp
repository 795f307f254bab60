// News and feedback: JSON moved between the page and the maker's web site, failures as short texts.
#include <gtest/gtest.h>

#include "maker_fakes.hpp"
#include "support/harness.hpp"
#include "support/text.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {
const std::string kNews = "/downloads/dalvo-launcher/news.json";
const std::string kFeedback = "/api/launcher/feedback";
}  // namespace

TEST(News, TheDocumentComesBackUnchanged) {
    TestApp t;
    FakeOrigin site("dalvo_site");
    Json doc = Json::parse(R"([{"title":"Оновлення","z":1,"a":[true,null]},{"id":"settings:id"}])");
    site.reply(kNews, doc);
    // Compares the printed text, which is stricter than comparing values: 1 and 1.0 are equal as
    // Json but print differently.
    EXPECT_EQ(t.ok("launcher_news").dump(), doc.dump());
    EXPECT_EQ(site.seen(kNews).at(0).header("User-Agent"), "DalvoLauncher/2.0");
    // An object is no news list, but it is the page's to judge.
    site.reply(kNews, {{"items", Json::array()}});
    EXPECT_EQ(t.ok("launcher_news"), Json({{"items", Json::array()}}));
}

// A news card's texts are cut to what it can show, on a character boundary; the rest stays as sent.
TEST(News, HugeTextsAreCutForTheCards) {
    TestApp t;
    FakeOrigin site("dalvo_site");
    auto repeat = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    // The pieces take two, three and four bytes each in UTF-8, and the leading "x" puts the emoji
    // at odd byte offsets, so a cut by bytes would show up. The last two items are malformed on
    // purpose: a number as text, and a string where an object belongs.
    Json doc = Json::array({{{"color", "blue"},
                             {"tag", repeat("т", 300000)},
                             {"title", "x" + repeat("😀", 200000)},
                             {"text", repeat("є", 500000)},
                             {"cta", repeat("→", 300000)},
                             {"go", "settings:java"}},
                            {{"title", "Коротко"}, {"text", 7}},
                            "not an item"});
    site.reply(kNews, doc);
    Json got = t.ok("launcher_news");
    // The limits count code points and include the ellipsis: tag 63 + 1 = 64, title 1 + 254 + 1 =
    // 256, text 1999 + 1 = 2000, cta 127 + 1 = 128. An emoji counts as one, not as two UTF-16
    // units or four bytes. Odd items pass through untouched.
    Json want = Json::array({{{"color", "blue"},
                              {"tag", repeat("т", 63) + "…"},
                              {"title", "x" + repeat("😀", 254) + "…"},
                              {"text", repeat("є", 1999) + "…"},
                              {"cta", repeat("→", 127) + "…"},
                              {"go", "settings:java"}},
                             {{"title", "Коротко"}, {"text", 7}},
                             "not an item"});
    EXPECT_EQ(got, want);
    EXPECT_TRUE(is_valid_utf8(got.dump()));
}

// A list of any length gives the page its first cards only.
TEST(News, OnlyTheFirstItemsReachThePage) {
    TestApp t;
    FakeOrigin site("dalvo_site");
    std::string body = "[";
    // The list is written as text, with a comma before each item but the first:
    // [{"id":0},{"id":1},...].
    for (int i = 0; i < 150000; ++i) body += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}";
    body += "]";
    site.reply_text(kNews, body, 200, "application/json");
    Json got = t.ok("launcher_news");
    ASSERT_TRUE(got.is_array());
    // ASSERT, because the loop below indexes fifty items and must not run on a shorter list.
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], Json({{"id", i}}));
    // Up to fifty come back whole.
    Json fifty = Json::array();
    // Exactly at the limit, so an off-by-one in the cut would lose the last item here.
    for (int i = 0; i < 50; ++i) fifty.push_back({{"title", "Новина " + std::to_string(i)}});
    site.reply(kNews, fifty);
    EXPECT_EQ(t.ok("launcher_news"), fifty);
}

// A failing status becomes "HTTP", the code and its standard reason; the body plays no part, even
// when it is JSON with an error of its own. A code without a known reason, such as 599, gets a
// placeholder instead.
TEST(News, Failures) {
    TestApp t;
    FakeOrigin site("dalvo_site");
    site.reply_text(kNews, "<h1>gone</h1>", 404);
    EXPECT_EQ(t.err("launcher_news"), "HTTP 404 Not Found");
    site.reply(kNews, {{"error", "busy"}}, 503);
    EXPECT_EQ(t.err("launcher_news"), "HTTP 503 Service Unavailable");
    site.reply_text(kNews, "", 599);
    EXPECT_EQ(t.err("launcher_news"), "HTTP 599 <unknown status code>");
    site.reply_text(kNews, "[1,2", 200, "application/json");
    // Status 200 with a list that breaks off: only the presence of an error is checked, not the
    // parser's wording.
    EXPECT_FALSE(t.err("launcher_news").empty());
    net::set_endpoint("dalvo_site", closed_origin());
    // rfind from position 0 matches only at the start of the text, which leaves out the url
    // because its port can differ from run to run.
    EXPECT_EQ(t.err("launcher_news").rfind("error sending request for url (", 0), 0u);
}

TEST(Feedback, ThePayloadGoesAsItIs) {
    TestApp t;
    FakeOrigin site("dalvo_site");
    site.reply(kFeedback, {{"id", 41}, {"extra", "x"}});
    // Holds empty strings, non-ASCII text and a nested key the launcher has no need to know
    // ("later", with b before a), to show that nothing is dropped or rewritten on the way.
    Json payload = Json::parse(R"({"type":"bug","text":"Гра «падає» 😀","contact":"","website":"","nick":"Steve",)"
                               R"("version":"2.0.26","system":"Linux","page":"home","later":{"b":1,"a":2}})");
    EXPECT_EQ(t.ok("send_feedback", {{"payload", payload}}), Json({{"id", 41}, {"extra", "x"}}));
    auto seen = site.seen(kFeedback);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, payload.dump());
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

// Any body that is not JSON still counts as sent when the status is a success, and gives null. A
// 404 has a fixed text whatever its body says. Other failures take "error" if it is a string, else
// "message" if that is one, else a general text: {"error":1,"message":"b"} gives "b".
TEST(Feedback, ReplyTable) {
    TestApp t;
    FakeOrigin site("dalvo_site");
    struct Row {
        Answer answer;
        bool ok;
        std::string out;  // the result's JSON text, or the error
    };
    std::vector<Row> rows = {
        {{201, "", "text/plain"}, true, "null"},
        {{200, "thanks", "text/plain"}, true, "null"},
        {{404, R"({"error":"x"})"}, false, "Сервер ще не приймає звернення з лаунчера — спробуй пізніше"},
        {{500, R"({"message":"Забагато звернень"})"}, false, "Забагато звернень"},
        {{500, R"({"error":"a","message":"b"})"}, false, "a"},
        {{400, R"({"error":1,"message":"b"})"}, false, "b"},
        {{429, R"({"error":null})"}, false, "Не вдалося надіслати"},
        {{502, "<html></html>", "text/html"}, false, "Не вдалося надіслати"},
    };
    for (auto& row : rows) {
        // The route refers to the current row, which works because each command finishes within
        // its turn and the next turn replaces the route.
        site.on(kFeedback, [&](const httplib::Request&) { return row.answer; });
        if (row.ok)
            EXPECT_EQ(t.ok("send_feedback", {{"payload", {{"text", "hello there"}}}}).dump(), row.out);
        else
            EXPECT_EQ(t.err("send_feedback", {{"payload", {{"text", "hello there"}}}}), row.out);
    }
    net::set_endpoint("dalvo_site", closed_origin());
    // A null payload is not refused beforehand: the call gets as far as connecting, and the
    // connection failure has its own text for the user.
    EXPECT_EQ(t.err("send_feedback", {{"payload", nullptr}}), "Немає зв'язку з сервером Dalvo Group. Перевір інтернет");
}
