#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/event_stream.h"

namespace zarvik::api {
namespace {

struct StreamRow {
    const char* name;
    std::string body;
    std::vector<std::string> deltas;
    std::string outcome;  // the answer, or the error text when `failed`
    bool failed = false;
};

std::string delta(const std::string& piece) {
    return "data: {\"type\":\"delta\",\"data\":\"" + piece + "\"}\n";
}

const std::vector<StreamRow>& rows() {
    static const std::vector<StreamRow> r = {
        {"deltas then [DONE] and the end", delta("Hel") + delta("lo") + "data: [DONE]\n", {"Hel", "lo"}, "Hello"},
        {"done replaces the answer", delta("Hel") + delta("lo") + "data: {\"type\":\"done\",\"data\":\"Hi\"}\n",
         {"Hel", "lo"}, "Hi"},
        {"done without data keeps it", delta("Hel") + delta("lo") + "data: {\"type\":\"done\"}\n" + delta("X"),
         {"Hel", "lo"}, "Hello"},
        {"no event at all", "", {}, "The server ended the answer without sending any text. Please try again.", true},
        {"done with no text is an empty answer", "data: {\"type\":\"done\"}\n", {}, ""},
        {"[DONE] does not end the stream", delta("a") + "data: [DONE]\n" + delta("b"), {"a", "b"}, "ab"},
        {"no space after the colon", "data:{\"type\":\"delta\",\"data\":\"x\"}\n", {"x"}, "x"},
        {"leading space skips the line", " data: {\"type\":\"delta\",\"data\":\"x\"}\n" + delta("y"), {"y"}, "y"},
        {"CR LF line ends", "data: {\"type\":\"delta\",\"data\":\"a\"}\r\n\r\n" + delta("b"), {"a", "b"}, "ab"},
        {"last line without a line feed", delta("a") + "data: {\"type\":\"delta\",\"data\":\"b\"}", {"a", "b"}, "ab"},
        {"other fields and comments", "event: delta\nid: 4\nretry: 10\n: hello\n\n" + delta("a"), {"a"}, "a"},
        {"capital type and non-JSON skipped",
         "data: {\"type\":\"Delta\",\"data\":\"no\"}\ndata: not json\ndata: {\"type\":\"delta\"\n" + delta("ok"),
         {"ok"}, "ok"},
        {"empty delta posts nothing", "data: {\"type\":\"delta\",\"data\":\"\"}\ndata: {\"type\":\"delta\",\"data\":null}\n",
         {}, "The server ended the answer without sending any text. Please try again.", true},
        {"unknown type skipped", "data: {\"type\":\"ping\"}\n" + delta("a"), {"a"}, "a"},
        {"surrounding white space around the JSON", "data: \t {\"type\":\"delta\",\"data\":\" a \"} \xE2\x80\x83\n",
         {" a "}, " a "},
        {"error with detail", delta("a") + "data: {\"type\":\"error\",\"error\":{\"code\":429,\"message\":\"Too many\"}}\n" + delta("b"),
         {"a"}, "Error (429): Too many", true},
        {"error without detail", "data: {\"type\":\"error\",\"error\":null}\n", {}, "Server returned an error.", true},
        {"error with a detail missing its code",
         "data: {\"type\":\"error\",\"error\":{\"message\":\"x\"}}\n" + delta("a"), {}, "Server returned an error.", true},
        {"error code beyond 32 bits",
         delta("a") + "data: {\"type\":\"error\",\"error\":{\"code\":4294967296,\"message\":\"x\"}}\n", {"a"},
         "Server returned an error.", true},
        {"error with a message that is not text",
         "data: {\"type\":\"error\",\"error\":{\"code\":5,\"message\":[1]},\"data\":7}\n", {},
         "Server returned an error.", true},
        {"error with an error that is not an object", "data: {\"type\":\"error\",\"error\":\"boom\"}\n", {},
         "Server returned an error.", true},
        {"invalid UTF-8 line", delta("a") + "data: \xC3\x28\n" + delta("b"), {"a"},
         "Failed to read stream: stream did not contain valid UTF-8", true},
        {"invalid UTF-8 in a skipped line still fails", ": \xFF\n", {},
         "Failed to read stream: stream did not contain valid UTF-8", true},
        {"multi-byte text split anywhere", delta("gr\xC3\xBC\xC3\x9F \xF0\x9F\x91\x8B"), {"gr\xC3\xBC\xC3\x9F \xF0\x9F\x91\x8B"},
         "gr\xC3\xBC\xC3\x9F \xF0\x9F\x91\x8B"},
    };
    return r;
}

// Every case must read the same however the body is cut into reads.
TEST(EventStreamReader, RulesHoldForEveryChunking) {
    for (size_t chunk : {size_t(1), size_t(2), size_t(7), size_t(8192)}) {
        for (const auto& row : rows()) {
            SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
            std::vector<std::string> seen;
            EventStreamReader reader([&](std::string_view piece) { seen.emplace_back(piece); });
            for (size_t at = 0; at < row.body.size() && !reader.ended(); at += chunk)
                reader.feed(std::string_view(row.body).substr(at, chunk));
            reader.finish();
            EXPECT_EQ(seen, row.deltas);
            auto outcome = reader.take_outcome();
            ASSERT_EQ(!outcome, row.failed) << (outcome ? *outcome : outcome.error());
            EXPECT_EQ(outcome ? *outcome : outcome.error(), row.outcome);
        }
    }
}

TEST(EventStreamReader, DeltaArrivesWithItsLineAndReadingStopsAtTheEnd) {
    std::vector<std::string> seen;
    EventStreamReader reader([&](std::string_view piece) { seen.emplace_back(piece); });
    EXPECT_TRUE(reader.feed("data: {\"type\":\"delta\",\"data\":\"a\"}\ndata: {\"type\":"));
    EXPECT_EQ(seen, std::vector<std::string>{"a"});  // before the next line is complete
    EXPECT_FALSE(reader.feed("\"done\"}\ndata: {\"type\":\"delta\",\"data\":\"late\"}\n"));
    EXPECT_TRUE(reader.ended_by_event());
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

TEST(EventStreamReader, ReadFailureKeepsItsText) {
    EventStreamReader reader(nullptr);
    reader.feed("data: {\"type\":\"delta\",\"data\":\"a\"}\n");
    reader.fail_read("connection reset");
    auto outcome = reader.take_outcome();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Failed to read stream: connection reset");
}

// What a hostile or broken service can send: memory stays bounded and the
// call ends with a text that says which limit was passed.
TEST(EventStreamReader, LimitsOnLinesAndTheAnswer) {
    const std::string mib(size_t(1) << 20, 'a');
    const std::string line_too_long = "Failed to read stream: an event line is longer than 1 MiB";
    const std::string answer_too_long = "Failed to read stream: the answer is longer than 4 MiB";
    std::string five_deltas;
    for (int i = 0; i < 5; ++i) five_deltas += delta(mib.substr(0, mib.size() - 64));
    struct Row {
        const char* name;
        std::string body;
        std::string outcome;
        bool failed = true;
    };
    const std::vector<Row> rows = {
        {"a line that never ends", mib + mib + mib, line_too_long},
        {"a long line that does end", std::string(mib.size() + 10, ' ') + "\n", line_too_long},
        {"a line of exactly the limit", std::string(mib.size(), ' ') + "\n" + delta("ok"), "ok", false},
        {"deltas past the answer limit", five_deltas, answer_too_long},
    };
    for (size_t chunk : {size_t(4096), size_t(65536), size_t(3) << 20}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
            size_t delivered = 0;
            EventStreamReader reader([&](std::string_view piece) { delivered += piece.size(); });
            for (size_t at = 0; at < row.body.size() && !reader.ended(); at += chunk)
                reader.feed(std::string_view(row.body).substr(at, chunk));
            reader.finish();
            EXPECT_LE(reader.answer().size(), size_t(4) << 20);
            EXPECT_LE(delivered, size_t(4) << 20);
            auto outcome = reader.take_outcome();
            ASSERT_EQ(!outcome, row.failed);
            EXPECT_EQ(outcome ? *outcome : outcome.error(), row.outcome);
        }
    }
}

}  // namespace
}  // namespace zarvik::api
