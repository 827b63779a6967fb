// The service client against the development service over loopback HTTP.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>
#include <regex>

#include "api/request_frame.h"
#include "api/service_client.h"
#include "api/upload_form.h"
#include "integration/devservice_test.h"
#include "integration/upload_fixtures.h"
#include "support/worker_group.h"

namespace zarvik::api {
namespace {

using nlohmann::json;
using testing::DevServiceProcess;
using testing::DevServiceTest;
using testing::from_hex;
using testing::recorded_header;
using testing::sse;

// Drives the client functions over real loopback HTTP and compares their results, posted events
// and the requests the service recorded. A test first scripts the replies, then makes the calls,
// then reads the service's request log; without a script the service gives its own answer. Replies
// without a path are used up in the order of the calls, so the list and the calls must stay in
// step. Question tests mostly go through ask(), which runs the call to its end and gathers the
// events from the channel.
constexpr const char* kKey = "zarvik-dev-key";
// The 1s in this text is the timeout passed to the calls in TimeoutRules; changing one means
// changing the other.
const std::string kTimedOut1s = "The request timed out after 1s. Please try again or use a faster model.";

// Keeps the call's return value apart from the events posted on the way, because a question can
// fail after some of its text has already been delivered.
struct AskRun {
    Result<ApiResponse> result;
    std::vector<JobEvent> events;
    std::vector<std::string> deltas() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (auto d = std::get_if<job_event::Delta>(&e)) out.push_back(d->text);
        return out;
    }
};

// The call returns only when the question is over, so its events are already queued and try_recv
// needs no wait. The events carry request id 7, which StreamRules checks. `tx` is passed as a copy
// and stays open here; the loop ends at the first receive without a value.
AskRun ask(UploadRequest request, uint64_t timeout = 5) {
    auto [tx, rx] = support::make_channel<JobEvent>();
    AskRun run{ask_with_upload(std::move(request), tx, 7, timeout), {}};
    while (auto e = rx.try_recv()) run.events.push_back(std::move(*e.value));
    return run;
}

// Folds both outcomes into one string, so a table row or a single EXPECT can name the wanted
// answer or the wanted error. A wrong outcome then shows its text in the failure message.
std::string text_or_error(const auto& result) { return result ? result->text : result.error(); }

// The helpers are static and use the fixture's shared service process, so lambdas that run on
// other threads can call them without capturing the test object.
class ServiceClientTest : public DevServiceTest {
protected:

    static std::string url(std::string_view path) { return service_->url(path); }
    // The plain question for tests that care about the reply rather than the request: a 4 by 3
    // picture with no preferred syntax. Only the path and the key vary.
    static UploadRequest image(std::string path = "/v1/image-stream", std::string key = kKey) {
        return screenshot_question(url(path), testing::tiny_png(4, 3), std::move(key), "gpt-5.4", std::nullopt);
    }
    static void script(const json& replies) { service_->script(replies); }
};

// Every call shares one way of turning a failing status into a text.
TEST_F(ServiceClientTest, FailingStatusTexts) {
    struct Row {
        int status;
        std::string body_hex;
        std::string want;
    };
    // Writes each byte as two lower-case digits, high half first, so 'o' (0x6f) becomes "6f".
    // Sending bodies as hex lets a row hold bytes that a JSON string cannot carry.
    auto hex = [](std::string_view s) {
        std::string out;
        for (unsigned char c : s) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
        return out;
    };
    const std::string empty_message = R"({"error":{"code":42,"message":""}})";
    const std::string no_code = R"({"error":{"message":"no code"}})";
    // An error object is quoted as "Error (42): boom" only when it has both a code and a message
    // that is not empty; otherwise the raw body follows the status. An empty body leaves just the
    // status and a full stop. The last row's bytes 6f 6b ff are "ok" and one invalid byte, which
    // turns into the three-byte replacement character.
    const Row rows[] = {
        {404, "", "API returned 404 Not Found."},
        {500, hex(R"({"error":{"code":42,"message":"boom"}})"), "Error (42): boom"},
        {500, hex(empty_message), "API returned 500 Internal Server Error: " + empty_message},
        {500, hex(no_code), "API returned 500 Internal Server Error: " + no_code},
        {500, hex("plain words"), "API returned 500 Internal Server Error: plain words"},
        {599, "", "API returned 599 <unknown status code>."},
        {401, "6f6bff", "API returned 401 Unauthorized: ok\xEF\xBF\xBD"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.want);
        json reply = {{"status", row.status}, {"headers", {{"Content-Type", "application/json"}}},
                      {"body_hex", row.body_hex}};
        // Three copies, because the three calls below take one reply each.
        script(json::array({reply, reply, reply}));
        auto key = check_key(url("/v1/app/key-check"), kKey, 5);
        auto answer = ask(image());
        auto sync = sync_settings(url("/v1/apps/settings"), kKey, json::object(), 5);
        // These stop the test before error() is read from a result that succeeded.
        ASSERT_FALSE(key);
        ASSERT_FALSE(answer.result);
        ASSERT_FALSE(sync);
        EXPECT_EQ(key.error(), row.want);
        EXPECT_EQ(answer.result.error(), row.want);
        EXPECT_EQ(sync.error(), row.want);
    }
}

// A reply read whole is judged by its status alone.
TEST_F(ServiceClientTest, SuccessStatusWithErrorBody) {
    json reply = {{"status", 200}, {"headers", {{"Content-Type", "application/json"}}},
                  {"body", R"({"error":{"code":1,"message":"nope"}})"}};
    // The same body gets two verdicts. The key check and the question need fields it does not have
    // and report an invalid response, while the settings sync takes the 200 as success without
    // needing anything from the body.
    script(json::array({reply, reply, reply}));
    auto key = check_key(url("/v1/app/key-check"), kKey, 5);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), kInvalidResponse);
    auto answer = ask(image());
    ASSERT_FALSE(answer.result);
    EXPECT_EQ(answer.result.error(), kInvalidResponse);
    EXPECT_TRUE(sync_settings(url("/v1/apps/settings"), kKey, json::object(), 5));
}

TEST_F(ServiceClientTest, RefusedConnection) {
    // Nothing listens on this port, so the connection is refused at once and no timeout is
    // involved.
    const std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    ::testing::internal::CaptureStderr();
    auto key = check_key(base + "/v1/app/key-check", kKey, 5);
    // The user's text is generic; the cause goes to standard error, without the key.
    std::string cause = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cause.starts_with("Request to " + base + "/v1/app/key-check failed: ")) << cause;
    // The right-hand side is the message with an empty cause, so being longer proves that a cause
    // was really written.
    EXPECT_GT(cause.size(), ("Request to " + base + "/v1/app/key-check failed: \n").size());
    EXPECT_EQ(cause.find(kKey), std::string::npos);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(),
              "This application requires an internet connection to work. Please check your connection and try again.");
    ::testing::internal::CaptureStderr();
    auto outcome = check_key_outcome(base + "/v1/app/key-check", kKey, 5);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome);
    // This form of the key check also tells whether the service could be reached at all. KeyCheck
    // below has the opposite case, a refusal by the service.
    EXPECT_TRUE(outcome.error().unreachable);
    // The text must name the full address, path included, so two paths are tried. Uploading comes
    // first even though the connection then fails: the event announces the attempt, not its
    // success.
    for (const std::string path : {"/v1/image-stream", "/v1/voice"}) {
        auto answer = ask(voice_question(base + path, testing::tiny_wav(8000, 100), kKey, std::nullopt, std::nullopt));
        ASSERT_FALSE(answer.result);
        EXPECT_EQ(answer.result.error(), "Could not connect to the server at " + base + path + ". Is it running?");
        EXPECT_TRUE(std::holds_alternative<job_event::Uploading>(answer.events.at(0)));
    }
    auto sync = sync_settings(base + "/v1/apps/settings", kKey, json::object(), 5);
    ASSERT_FALSE(sync);
    EXPECT_EQ(sync.error(), "Could not connect to the server at " + base + "/v1/apps/settings. Is it running?");
}

// One bound for sending plus the reply head, one for a body read whole, a
// fresh one for each read of a stream. Run side by side: each takes seconds.
TEST_F(ServiceClientTest, TimeoutRules) {
    // Gaps well under the bound, a total well over it.
    json slow_steps = json::array();
    for (const char* piece : {"a", "b", "c", "d", "e"}) {
        slow_steps.push_back({{"send", sse({{"type", "delta"}, {"data", piece}})}});
        slow_steps.push_back({{"delay_ms", 500}});
    }
    slow_steps.push_back({{"send", sse({{"type", "done"}})}});
    // The calls run at the same time and can arrive in any order, so each reply is tied to its
    // path. In the whole-slow reply no gap reaches 1 s, but four gaps of 700 ms add up to 2.8 s,
    // which a single bound over the whole body must cut off. The 6 s delays lie well beyond the
    // bound too.
    script(json::array({
        {{"path", "/v1/app/key-check"}, {"hang_ms", 6000}, {"body", "{}"}},
        {{"path", "/v1/apps/settings"}, {"hang_ms", 6000}, {"body", "{}"}},
        {{"path", "/v1/head-hangs"}, {"hang_ms", 6000}, {"body", "{}"}},
        {{"path", "/v1/whole-slow"}, {"headers", {{"Content-Type", "application/json"}}},
         {"steps", json::array({{{"send", "{\"text\":"}}, {{"delay_ms", 700}}, {{"send", "\"x\","}}, {{"delay_ms", 700}},
                                {{"send", "\"code\":"}}, {{"delay_ms", 700}}, {{"send", "\"\""}}, {{"delay_ms", 700}},
                                {{"send", "}"}}})}},
        {{"path", "/v1/stream-stalls"}, {"headers", {{"Content-Type", "text/event-stream"}}},
         {"steps", json::array({{{"send", sse({{"type", "delta"}, {"data", "a"}})}}, {{"delay_ms", 6000}}})}},
        {{"path", "/v1/stream-slow"}, {"headers", {{"Content-Type", "text/event-stream"}}}, {"steps", slow_steps}},
    }));

    // The async launch policy gives each call its own thread at once; a deferred one would start
    // only at get() and the waits would add up.
    auto key = std::async(std::launch::async, [] { return check_key(url("/v1/app/key-check"), kKey, 1); });
    auto sync = std::async(std::launch::async,
                           [] { return sync_settings(url("/v1/apps/settings"), kKey, json::object(), 1); });
    auto head = std::async(std::launch::async, [] { return ask(image("/v1/head-hangs"), 1); });
    auto whole = std::async(std::launch::async, [] { return ask(image("/v1/whole-slow"), 1); });
    auto stall = std::async(std::launch::async, [] { return ask(image("/v1/stream-stalls"), 1); });
    auto slow = std::async(std::launch::async, [] { return ask(image("/v1/stream-slow"), 1); });

    EXPECT_EQ(key.get().error(), kTimedOut1s);
    EXPECT_EQ(sync.get().error(), kTimedOut1s);
    EXPECT_EQ(text_or_error(head.get().result), kTimedOut1s);
    EXPECT_EQ(text_or_error(whole.get().result), kTimedOut1s);
    auto stalled = stall.get();
    // A stalled stream has a text of its own that speaks of the read and not of the request. The
    // delta that came before the stall has still been delivered.
    EXPECT_EQ(text_or_error(stalled.result), "Failed to read stream: no data arrived within 1s");
    EXPECT_EQ(stalled.deltas(), std::vector<std::string>{"a"});
    auto steady = slow.get();
    EXPECT_EQ(text_or_error(steady.result), "abcde");
}

// The program shows nothing while the key is checked: however long the
// request timeout of the build, a check that never answers ends at 30 s.
TEST_F(ServiceClientTest, KeyCheckHasItsOwnShortDeadline) {
    // If the general timeout were the shorter one, it could end the call first and the test would
    // say nothing about the key check's own deadline.
    ASSERT_GT(request_timeout_secs(kQuestionTimeoutFallback), kKeyCheckDeadlineSecs);
    script(json::array({{{"path", "/v1/app/key-check"}, {"hang_ms", 60000}, {"body", "{}"}}}));
    CurlServiceClient client;
    const auto start = std::chrono::steady_clock::now();
    auto checked = client.check_key(url("/v1/app/key-check"), kKey);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "The request timed out after 30s. Please try again or use a faster model.");
    // No answer in time says nothing about the key: the program asks again.
    EXPECT_TRUE(checked.error().unreachable);
    // The bound leaves 15 s of slack over the 30 s deadline for a slow machine, yet stays below
    // the 60 s hang, so the service's late reply cannot be what ended the call.
    EXPECT_LT(waited, std::chrono::seconds(45));
}

TEST_F(ServiceClientTest, ConnectionDroppedMidReply) {
    script(json::array({
        {{"headers", {{"Content-Type", "text/event-stream"}}},
         {"steps", json::array({{{"send", sse({{"type", "delta"}, {"data", "Hel"}})}}, {{"drop", true}}})}},
        {{"headers", {{"Content-Type", "application/json"}}},
         {"steps", json::array({{{"send", "{\"text\":"}}, {{"drop", true}}})}},
    }));
    // A broken stream reports its cause after the prefix and keeps the delta already posted.
    auto stream = ask(image());
    ASSERT_FALSE(stream.result);
    EXPECT_TRUE(stream.result.error().starts_with("Failed to read stream: ")) << stream.result.error();
    EXPECT_GT(stream.result.error().size(), std::string("Failed to read stream: ").size());
    EXPECT_EQ(stream.deltas(), std::vector<std::string>{"Hel"});

    // A broken reply that is read whole gives one fixed text, and the half-received JSON is not
    // used.
    auto whole = ask(image());
    ASSERT_FALSE(whole.result);
    EXPECT_EQ(whole.result.error(), "Server response could not be read. Please try again.");
}

// The streamed-answer rules as a service would send them.
TEST_F(ServiceClientTest, StreamRules) {
    auto delta = [](const char* d) { return sse({{"type", "delta"}, {"data", d}}); };
    // `want` is compared with the answer or the error, whichever the call gives. `deltas` is
    // checked separately because the two can differ: a "done" with data replaces the answer after
    // other pieces were already posted. Without a `content_type` the reply has no such header at
    // all.
    struct Row {
        const char* name;
        int status;
        std::optional<std::string> content_type;
        std::string body;
        std::vector<std::string> deltas;
        std::string want;  // answer text or error text
        std::string code = "";
    };
    const std::string hello = delta("Hel") + delta("lo");
    // The rows fix which signal wins. A "done" makes an answer even under status 500; without it
    // the 500 is an error that quotes the text received so far. Under 200, a stream that just ends
    // still counts if it brought text. The media type is compared with its case, so capitals lead
    // to reading the body whole. An indented data line is skipped, and invalid UTF-8 ends the
    // stream, so the later "b" is not delivered. The code 4294967296 is 2^32, one more than 32
    // bits hold, and the error loses its details.
    const std::vector<Row> rows = {
        {"deltas, [DONE], end", 200, "text/event-stream", hello + "data: [DONE]\n\n", {"Hel", "lo"}, "Hello"},
        {"done replaces", 200, "text/event-stream", hello + sse({{"type", "done"}, {"data", "Hi"}}), {"Hel", "lo"}, "Hi"},
        {"done without data", 200, "text/event-stream", hello + sse({{"type", "done"}}), {"Hel", "lo"}, "Hello"},
        {"no done", 200, "text/event-stream", hello, {"Hel", "lo"}, "Hello"},
        {"no delta", 200, "text/event-stream", ": keep-alive\n\n", {}, std::string(kStreamEndedEmpty)},
        {"no event at all", 200, "text/event-stream", "", {}, std::string(kStreamEndedEmpty)},
        {"error code beyond 32 bits", 200, "text/event-stream",
         delta("a") + "data: {\"type\":\"error\",\"error\":{\"code\":4294967296,\"message\":\"x\"}}\n\n", {"a"},
         "Server returned an error."},
        {"no space after data:", 200, "text/event-stream", "data:{\"type\":\"delta\",\"data\":\"x\"}\n", {"x"}, "x"},
        {"space before data:", 200, "text/event-stream", " " + delta("x") + delta("y"), {"y"}, "y"},
        {"CR LF", 200, "text/event-stream", "data: {\"type\":\"delta\",\"data\":\"a\"}\r\n\r\n" + delta("b"), {"a", "b"}, "ab"},
        {"error with detail", 200, "text/event-stream",
         delta("a") + sse({{"type", "error"}, {"error", {{"code", 429}, {"message", "Too many requests"}}}}), {"a"},
         "Error (429): Too many requests"},
        {"error without detail", 200, "text/event-stream", sse({{"type", "error"}}), {}, "Server returned an error."},
        {"capital type, non-JSON", 200, "text/event-stream",
         sse({{"type", "Delta"}, {"data", "no"}}) + "data: hello\n\n" + delta("ok"), {"ok"}, "ok"},
        {"500 stream with done", 500, "text/event-stream", hello + sse({{"type", "done"}}), {"Hel", "lo"}, "Hello"},
        {"500 stream without an end", 500, "text/event-stream", hello, {"Hel", "lo"},
         "API returned 500 Internal Server Error: Hello"},
        {"charset parameter", 200, "text/event-stream; charset=utf-8", delta("z"), {"z"}, "z"},
        {"capitals read whole", 200, "TEXT/EVENT-STREAM", delta("z"), {}, std::string(kInvalidResponse)},
        {"no Content-Type, answer", 200, std::nullopt, R"j({"code":"print(1)","text":"# Answer"})j", {}, "# Answer",
         "print(1)"},
        {"no Content-Type, stream text", 200, std::nullopt, delta("z"), {}, std::string(kInvalidResponse)},
        {"invalid UTF-8", 200, "text/event-stream", delta("a") + "data: \xC3\x28\n\n" + delta("b"), {"a"},
         "Failed to read stream: stream did not contain valid UTF-8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string body_hex;
        for (unsigned char c : row.body) body_hex += "0123456789abcdef"[c >> 4], body_hex += "0123456789abcdef"[c & 15];
        json reply = {{"status", row.status}, {"body_hex", body_hex}};
        if (row.content_type) reply["headers"] = {{"Content-Type", *row.content_type}};
        script(reply);
        auto run = ask(image());
        EXPECT_EQ(text_or_error(run.result), row.want);
        // An error has no code to compare, so the field is read only on success.
        if (run.result) {
            EXPECT_EQ(run.result->code, row.code);
        }
        EXPECT_EQ(run.deltas(), row.deltas);
        EXPECT_TRUE(std::holds_alternative<job_event::Uploading>(run.events.at(0)));
        for (const auto& e : run.events) EXPECT_EQ(request_id_of(e), 7u);
    }
}

// After "done" the rest of the body is not read: the reply below never ends.
TEST_F(ServiceClientTest, DoneEndsTheCallWithoutReadingFurther) {
    script({{"headers", {{"Content-Type", "text/event-stream"}}},
            {"steps", json::array({{{"send", sse({{"type", "delta"}, {"data", "a"}}) + sse({{"type", "done"}})}},
                                   {{"wait", "never"}}})}});
    // The connection stays open after "done". A client that read on would meet the 3 s bound and
    // return a stream error in place of "a".
    auto run = ask(image(), 3);
    EXPECT_EQ(text_or_error(run.result), "a");
}

TEST_F(ServiceClientTest, DeltaIsPostedBeforeTheStreamGoesOn) {
    // The service holds the second delta until release("more"), which lets the test look at the
    // call halfway without relying on sleeps.
    script({{"headers", {{"Content-Type", "text/event-stream"}}},
            {"steps", json::array({{{"send", sse({{"type", "delta"}, {"data", "Hel"}})}}, {{"wait", "more"}},
                                   {{"send", sse({{"type", "delta"}, {"data", "lo"}})}}})}});
    auto [tx, rx] = support::make_channel<JobEvent>();
    // If an ASSERT below leaves the test early, the future's destructor waits for the call; its 10
    // s timeout keeps that wait bounded.
    auto call = std::async(std::launch::async, [tx] { return ask_with_upload(image(), tx, 3, 10); });

    auto first = rx.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first.value, JobEvent(job_event::Uploading{3}));
    auto second = rx.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second.value, JobEvent(job_event::Delta{"Hel", 3}));
    // A wait of zero only asks for the state. Not being ready proves that "Hel" was posted while
    // the call was still reading, not handed over at the end.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    service_->release("more");
    EXPECT_EQ(text_or_error(call.get()), "Hello");
}

// What goes over the wire for a screenshot question, checked by the
// service's strict form parser, and the service's own answer.
TEST_F(ServiceClientTest, ImageQuestionRequest) {
    const auto png = testing::tiny_png(4, 3);
    // Key, model and syntax carry blanks around them on purpose. The checks below expect them
    // trimmed: the bare key in the header, 7 bytes of model and 2 of syntax.
    auto run = ask(screenshot_question(url("/v1/image-stream"), png, "  zarvik-dev-key \n", " gpt-5.4 ", " rs "));
    ASSERT_TRUE(run.result) << run.result.error();

    std::string streamed;
    for (const auto& d : run.deltas()) streamed += d;
    // The pieces shown while streaming must join to exactly the final answer, or the text would
    // change when the answer completes.
    EXPECT_EQ(streamed, run.result->text);
    EXPECT_NE(run.result->text.find("**4 \xC3\x97 3** pixel PNG"), std::string::npos) << run.result->text;
    EXPECT_NE(run.result->text.find("```rs\n"), std::string::npos);
    EXPECT_GT(run.deltas().size(), 5u);

    auto seen = service_->requests();
    ASSERT_EQ(seen.size(), 1u);
    const json& req = seen[0];
    EXPECT_EQ(recorded_header(req, "Authorization"), "Bearer zarvik-dev-key");
    EXPECT_EQ(recorded_header(req, "User-Agent"), "Zarvik app");
    EXPECT_EQ(recorded_header(req, "Content-Length"), std::to_string(req["body_size"].get<size_t>()));
    ASSERT_TRUE(req["form"]["ok"].get<bool>()) << req["form"].dump();
    // The service decodes the picture it received: it is the one sent.
    json parts = req["form"]["parts"];
    ASSERT_TRUE(parts[0].contains("png")) << parts.dump();
    EXPECT_EQ(parts[0]["png"]["width"], 4);
    EXPECT_EQ(parts[0]["png"]["height"], 3);
    // The decoded picture details are checked above and removed here, so the remaining part
    // records can be compared as a whole, including their order and the absence of extra fields.
    parts[0].erase("png");
    EXPECT_EQ(parts,
              json::parse(R"([{"name":"file","filename":"screenshot.png","content_type":"image/png","size":)" +
                          std::to_string(png.size()) +
                          R"(},{"name":"model","size":7,"text":"gpt-5.4"},{"name":"preferred_syntax","size":2,"text":"rs"}])"));

    std::smatch m;
    // The match results point into this string, so it must be a named variable that outlives them.
    std::string content_type = recorded_header(req, "Content-Type");
    ASSERT_TRUE(std::regex_match(content_type, m,
                                 std::regex("multipart/form-data; boundary=([0-9a-f]{16}(-[0-9a-f]{16}){3})")))
        << content_type;
    // The boundary differs between requests, so it is taken from the header, where group 1 is the
    // whole of it, and the form is built again with it. The received body must then be equal byte
    // for byte.
    EXPECT_EQ(from_hex(req["body_hex"].get<std::string>()),
              build_upload_form(png, "screenshot.png", "image/png", "gpt-5.4", "rs", m[1]).body);
}

TEST_F(ServiceClientTest, VoiceQuestionRequest) {
    // 8000 samples at 16000 per second last 0.50 s, and the file has 44 header bytes plus 8000
    // samples of 2 bytes, 16044 in all. "AutoDetect" means no preference: the form has no
    // preferred_syntax part.
    auto run = ask(voice_question(url("/v1/voice"), testing::tiny_wav(16000, 8000), kKey, "gpt-5.4-mini", "AutoDetect"));
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_NE(run.result->text.find("WAV clip of **0.50 s**"), std::string::npos) << run.result->text;
    EXPECT_NE(run.result->text.find("-6.0 dBFS"), std::string::npos);
    auto seen = service_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["form"]["parts"],
              json::parse(R"([{"name":"file","filename":"voice.wav","content_type":"audio/wav","size":16044},
                              {"name":"model","size":12,"text":"gpt-5.4-mini"}])"));

    // run_question turns the outcome into the job's last event.
    auto [tx, rx] = support::make_channel<JobEvent>();
    // An empty key does not stop the question on the client's side. It goes out without an
    // Authorization header, and the service's 401 comes back as a Failed event with the job's id
    // 9.
    run_question(CurlServiceClient(5), voice_question(url("/v1/voice"), testing::tiny_wav(8000, 80), "", {}, {}), tx, 9);
    std::optional<JobEvent> last;
    while (auto e = rx.try_recv()) last = std::move(*e.value);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, JobEvent(job_event::Failed{"Error (401): Missing API key.", 9}));
    EXPECT_FALSE(testing::has_recorded_header(service_->requests().back(), "Authorization"));
}

// A line break in the key must not turn into headers of its own.
TEST_F(ServiceClientTest, KeyWithLineBreakIsNotSent) {
    // Trimming takes away blanks only at the ends, so this break in the middle is still there when
    // the header is built. The empty request log shows that both calls give up before sending.
    const std::string key = "zarvik-dev-key\r\nX-Injected: 1";
    auto run = ask(image("/v1/image-stream", key));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "The API key contains characters that cannot be sent in a request header.");
    EXPECT_FALSE(sync_settings(url("/v1/apps/settings"), key, json::object(), 5));
    EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ServiceClientTest, KeyCheck) {
    // The key travels in the JSON body, trimmed, and for that reason the recorded request must not
    // have an Authorization header as well.
    auto ok = check_key(url("/v1/app/key-check"), "  zarvik-dev-key \n", 5);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->features, (std::vector<std::string>{"SCREENSHOT", "VOICE", "MODEL_SWAP", "SPECIFIC_LANGUAGE"}));
    EXPECT_EQ(ok->package_name, "Development");
    EXPECT_EQ(ok->remaining_credits, 1000);

    auto seen = service_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["body"], R"({"key":"zarvik-dev-key"})");
    EXPECT_FALSE(testing::has_recorded_header(seen[0], "Authorization"));
    EXPECT_EQ(recorded_header(seen[0], "Content-Type"), "application/json");
    EXPECT_EQ(recorded_header(seen[0], "User-Agent"), "Zarvik app");

    auto unknown = check_key(url("/v1/app/key-check"), "other", 5);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Error (401): Unknown API key.");
    // A refusal is the service's verdict: nothing to ask again.
    auto refused = check_key_outcome(url("/v1/app/key-check"), "other", 5);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().unreachable);

    // Clears the log of the calls above, so the empty list below speaks for the blank key alone.
    service_->reset();
    auto blank = check_key(url("/v1/app/key-check"), " \t ", 5);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), kApiKeyRequired);
    EXPECT_TRUE(service_->requests().empty());

    // The first body has no feature list; the second has one but writes the credits as 12.0
    // instead of an integer. Both must be refused, not filled in with defaults.
    for (const char* body : {R"({"user_id":"u","package_id":1,"remaining_credits":3})",
                             R"({"user_id":"u","package_id":1,"remaining_credits":12.0,"features":[]})"}) {
        script({{"headers", {{"Content-Type", "application/json"}}}, {"body", body}});
        auto bad = check_key(url("/v1/app/key-check"), kKey, 5);
        ASSERT_FALSE(bad) << body;
        EXPECT_EQ(bad.error(), kInvalidResponse);
    }
}

// A hostile service cannot make the program hold more than a bounded
// amount: every endless reply ends at its limit with a text that says so.
TEST_F(ServiceClientTest, EndlessRepliesStopAtTheirLimits) {
    // Pieces of 64 KiB reach the limits quickly: 16 of them fill the 1 MiB allowed for a line, and
    // 64 deltas fill the 4 MiB allowed for an answer.
    const std::string chunk(65536, 'x');
    const std::string delta_chunk = sse({{"type", "delta"}, {"data", chunk}});
    auto endless = [](std::optional<std::string> type, int status, std::string bytes) {
        json reply = {{"status", status}, {"steps", json::array({{{"repeat", bytes}}})}};
        if (type) reply["headers"] = {{"Content-Type", *type}};
        return reply;
    };
    // These replies have no path, so the calls below must keep this order. The fourth one repeats
    // text without a line feed, which makes it a single growing line; the fifth is made of
    // complete events, so only the size of the answer can stop it.
    script(json::array({
        endless("application/json", 200, chunk),          // key check
        endless("text/plain", 500, chunk),                // an error body on one line
        endless(std::nullopt, 200, chunk),                // settings
        endless("text/event-stream", 200, "data: " + chunk),  // one line that never ends
        endless("text/event-stream", 200, delta_chunk),   // an answer that never ends
    }));
    // Timeouts far beyond what the limits take, even in a sanitizer build:
    // only the limits may end these.
    auto key = check_key(url("/v1/app/key-check"), kKey, 120);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), kReplyTooLarge);
    auto error_body = ask(image(), 120);
    EXPECT_EQ(text_or_error(error_body.result), kReplyTooLarge);
    auto sync = sync_settings(url("/v1/apps/settings"), kKey, json::object(), 120);
    ASSERT_FALSE(sync);
    EXPECT_EQ(sync.error(), kReplyTooLarge);
    auto line = ask(image(), 120);
    EXPECT_EQ(text_or_error(line.result), "Failed to read stream: an event line is longer than 1 MiB");
    auto answer = ask(image(), 120);
    EXPECT_EQ(text_or_error(answer.result), "Failed to read stream: the answer is longer than 4 MiB");
    // The limit also holds for what was handed out in pieces, not only for the text kept for the
    // final answer.
    size_t delivered = 0;
    for (const auto& d : answer.deltas()) delivered += d.size();
    EXPECT_LE(delivered, kMaxStreamedAnswer);
}

// A question that became stale stops at once instead of running until the
// service ends its stream; one cancelled before it starts sends nothing.
TEST_F(ServiceClientTest, CancelledQuestionStops) {
    script({{"headers", {{"Content-Type", "text/event-stream"}}},
            {"steps", json::array({{{"send", sse({{"type", "delta"}, {"data", "a"}})}}, {{"wait", "never"}}})}});
    auto [tx, rx] = support::make_channel<JobEvent>();
    support::CancelSource cancel;
    UploadRequest request = image();
    request.cancel = cancel.token();
    // The lambda is mutable because the request is moved out of its capture. The token was put
    // into the request before that move, so `cancel` still reaches the call.
    auto call = std::async(std::launch::async,
                           [tx, request = std::move(request)]() mutable { return ask_with_upload(std::move(request), tx, 3, 60); });
    ASSERT_TRUE(rx.recv_for(std::chrono::seconds(5)));  // Uploading
    auto delta = rx.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(delta);
    EXPECT_EQ(*delta.value, JobEvent(job_event::Delta{"a", 3}));
    // The delta has arrived, so the call is now waiting in a read of the stream, the case in which
    // a cancel has to interrupt a wait.
    cancel.cancel();
    auto outcome = call.get();  // without the cancel this waits 60 s for the next read
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kRequestCancelled);

    service_->reset();
    UploadRequest late = image();
    // The source is already cancelled, and a token taken from it afterwards says so too. The call
    // must end before its first event: not even Uploading is posted.
    late.cancel = cancel.token();
    auto run = ask(std::move(late));
    EXPECT_EQ(text_or_error(run.result), kRequestCancelled);
    EXPECT_TRUE(run.events.empty());
    EXPECT_TRUE(service_->requests().empty());
}

// Quitting at any moment of a question: the program's worker group cancels
// the call and every worker is joined within the bound, a hundred times.
TEST_F(ServiceClientTest, QuitAtRandomMomentsOfAQuestion) {
    // A fixed seed repeats the same delays on each run. They range up to 40 ms, so that the stop
    // can fall at different stages of the call.
    std::mt19937 rng(2026);
    std::uniform_int_distribution<int> delay_us(0, 40000);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        // The repeated comment lines keep data coming without adding to the answer. No read stalls
        // and no "done" arrives, which leaves the cancel to end the call in time.
        script({{"headers", {{"Content-Type", "text/event-stream"}}},
                {"steps", json::array({{{"send", sse({{"type", "delta"}, {"data", "a"}})}},
                                       {{"repeat", ": still thinking\n"}}})}});
        auto [tx, rx] = support::make_channel<JobEvent>();
        support::WorkerGroup workers;
        // The client takes the group's stopping token, and that is how stop() reaches a running
        // request. The worker shares ownership, so the client lives as long as the call that uses
        // it.
        auto client = std::make_shared<CurlServiceClient>(workers.stopping());
        workers.spawn([client, tx] { run_question(*client, image(), tx, 1); });
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        // The result counts the workers that did not finish within the second.
        EXPECT_EQ(workers.stop(std::chrono::seconds(1)), 0u);
    }
}

// Sends `request` as is and reads until the service closes the connection.
std::string send_raw(int port, std::string_view request) {
    // A plain socket puts the bytes on the wire unchanged, including ones that do not belong in a
    // request.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // A failed connect or a short write leaves the reply empty, which the caller's check on the
    // status line then reports.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::write(fd, request.data(), request.size()) == ssize_t(request.size())) {
        char buf[4096];
        // The loop ends when the service closes, so the request has to ask for "Connection:
        // close"; on a connection kept open the read would block.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, size_t(n));
    }
    ::close(fd);
    return reply;
}

TEST_F(ServiceClientTest, RequestLogKeepsWorkingAfterBytesThatAreNotUtf8) {
    std::string reply = send_raw(service_->port(),
                                 "POST /v1/\xff HTTP/1.1\r\nHost: x\r\nX-Odd: \xfe\r\n"
                                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 404")) << reply;
    json seen = service_->requests();
    ASSERT_EQ(seen.size(), 1u);
    // The log is JSON and can hold only valid UTF-8, so the single byte fe appears as the
    // replacement character and the rest of the record stays readable.
    EXPECT_EQ(recorded_header(seen[0], "X-Odd"), "\xEF\xBF\xBD");
}

TEST_F(ServiceClientTest, ModelThatIsNotUtf8IsStillAnswered) {
    auto run = ask(screenshot_question(url("/v1/image-stream"), testing::tiny_png(4, 3), kKey, "gpt\xff", std::nullopt));
    ASSERT_TRUE(run.result) << run.result.error();
    // The answer quotes the model name, so the replaced byte can be seen there: the service cleans
    // the name instead of failing the request.
    EXPECT_NE(run.result->text.find("`gpt\xEF\xBF\xBD`"), std::string::npos) << run.result->text;
}

}  // namespace
}  // namespace zarvik::api
