/*
 * Feeds JSON texts to the readers of service replies and checks which ones are accepted, then
 * compares a few parsed results value by value and checks the account lines built from such data.
 * Acceptance rules are kept as tables of text and expected verdict that go through one shared
 * helper, so a new rule is normally a new row. No test depends on another.
 */
#include <gtest/gtest.h>

#include "api/account_info.h"
#include "api/reply_records.h"

namespace zarvik::api {
namespace {

// A row with ok false passes whatever the reason for the refusal, so give each bad text a single
// defect.
struct ParseRow {
    const char* json;
    bool ok;
};

// The auto parameter lets one helper take readers with different result types; each result needs
// has_value() and a printable error().
void expect_rows(const char* what, auto read, std::initializer_list<ParseRow> rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(what) + ": " + row.json);
        auto result = read(row.json);
        // error() is read only when there is no value, so a text that was wrongly accepted prints
        // no reason.
        EXPECT_EQ(result.has_value(), row.ok) << (result ? "" : result.error());
    }
}

TEST(ReplyRecords, KeyCheckResponseRules) {
    // Key order is free, package_name may be absent or null, and unknown keys are skipped, nested
    // ones too. Whole numbers span the signed 64-bit range: 9223372036854775807 passes, one more
    // is refused, and so is 12.0 although its value is whole. Names are case-sensitive, so
    // "User_id" leaves user_id missing.
    expect_rows("key check", read_key_check_response, {
        {R"({"user_id":"u","package_id":7,"remaining_credits":5,"features":[]})", true},
        {R"({"features":["A"],"remaining_credits":-5,"package_name":null,"package_id":1,"user_id":"u"})", true},
        {R"({"user_id":"u","package_id":1,"remaining_credits":1,"features":[],"extra":{"x":[1,{"y":2}]}})", true},
        {R"({"user_id":"u","package_id":-9223372036854775808,"remaining_credits":9223372036854775807,"features":[]} )", true},
        {" \n{\"user_id\":\"u\",\"package_id\":1,\"remaining_credits\":1,\"features\":[]}\r\n\t", true},
        // missing features, fractional or exponent credits, out of range
        {R"({"user_id":"u","package_id":1,"remaining_credits":1})", false},
        {R"({"user_id":"u","package_id":1,"remaining_credits":12.0,"features":[]})", false},
        {R"({"user_id":"u","package_id":1,"remaining_credits":1e2,"features":[]})", false},
        {R"({"user_id":"u","package_id":9223372036854775808,"remaining_credits":1,"features":[]})", false},
        {R"({"user_id":"u","package_id":1,"remaining_credits":"1","features":[]})", false},
        // duplicate, wrong types, trailing garbage, not an object
        {R"({"user_id":"u","user_id":"v","package_id":1,"remaining_credits":1,"features":[]})", false},
        {R"({"user_id":"u","package_id":1,"remaining_credits":1,"features":[1]})", false},
        {R"({"user_id":"u","package_id":1,"remaining_credits":1,"features":[],"package_name":3})", false},
        {R"({"user_id":"u","package_id":1,"remaining_credits":1,"features":[]} x)", false},
        {R"({"user_id":"u","package_id":1,"remaining_credits":1,"features":[]}{})", false},
        {R"(["user_id"])", false},
        {R"({"User_id":"u","package_id":1,"remaining_credits":1,"features":[]})", false},
    });
}

TEST(ReplyRecords, RepeatInALargeObjectIsRefused) {
    // The closing brace is left off so that each check below can add its own ending.
    std::string text = R"({"user_id":"u","package_id":1,"remaining_credits":1,"features":[])";
    for (int i = 0; i < 40; ++i) text += ",\"x" + std::to_string(i) + "\":" + std::to_string(i);
    EXPECT_TRUE(read_key_check_response(text + "}"));
    // No field takes x3, yet its second appearance is refused: repeats count for unknown names as
    // well.
    EXPECT_FALSE(read_key_check_response(text + R"(,"x3":0})"));
    EXPECT_FALSE(read_key_check_response(text + R"(,"user_id":"v"})"));
}

TEST(ReplyRecords, KeyCheckResponseValues) {
    auto r = read_key_check_response(
        R"({"features":["screenshot","Voice"],"remaining_credits":12,"package_id":3,"user_id":"u-1"})");
    ASSERT_TRUE(r);
    // The absent package_name becomes nullopt, and "Voice" keeps its spelling.
    EXPECT_EQ(*r, (AppKeyCheckResponse{"u-1", 3, std::nullopt, 12, {"screenshot", "Voice"}}));
}

TEST(ReplyRecords, ErrorBodyAndDetailRules) {
    // The code must fit a signed 32-bit integer: -2147483648 passes, 2147483648 does not. An empty
    // message is fine, a missing one is not.
    expect_rows("error body", read_error_body, {
        {R"({"error":{"code":42,"message":"boom"}})", true},
        {R"({"error":{"message":"","code":-2147483648,"hint":1}})", true},
        {R"({"error":{"message":"boom"}})", false},
        {R"({"error":{"code":2147483648,"message":"boom"}})", false},
        {R"({"error":{"code":42.5,"message":"boom"}})", false},
        {R"({"error":null})", false},
        {R"({"error":{"code":1,"message":"a","message":"b"}})", false},
        {R"("error")", false},
    });
}

TEST(ReplyRecords, ApiResponseAndEnvelopeRules) {
    expect_rows("answer", read_api_response, {
        {R"({"text":"# Hi","code":""})", true},
        {R"({"code":"c","text":"t","model":"m"})", true},
        {R"({"text":"t"})", false},
        {R"({"text":null,"code":""})", false},
    });
    // Only type is required. A malformed error detail refuses a delta but not an envelope of type
    // "error", so a reported failure is not lost over its detail.
    expect_rows("envelope", read_stream_envelope, {
        {R"({"type":"delta","data":"x"})", true},
        {R"({"type":"done","data":null,"error":null})", true},
        {R"({"type":"error","error":{"code":429,"message":"slow down"}})", true},
        {R"({"type":"error","error":{"message":"no code"}})", true},  // still an error, without detail
        {R"({"type":"error","error":{"code":4294967296,"message":"m"}})", true},
        {R"({"type":"delta","error":{"message":"no code"}})", false},
        {R"({"data":"x"})", false},
        {R"({"type":"delta","data":7})", false},
    });
    auto broken = read_stream_envelope(R"({"type":"error","error":{"code":4294967296,"message":"m"},"data":5})");
    ASSERT_TRUE(broken);
    // Both the oversized code and the numeric data are dropped; 5 as data would have refused a
    // delta.
    EXPECT_EQ(*broken, (StreamEnvelope{"error", std::nullopt, std::nullopt}));
    auto e = read_stream_envelope(R"({"error":{"message":"m","code":429},"type":"error"})");
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (StreamEnvelope{"error", std::nullopt, ErrorDetail{429, "m"}}));
}

TEST(AccountInfo, DisplayLines) {
    struct Row {
        AccountInfo account;
        const char* package;
        const char* credits;
    };
    // A name is trimmed first, and a blank one counts as absent; then a positive id gives "Package
    // #7", while 0 and -3 give Unknown. Credits below zero show as 0, and 10000 is the last count
    // shown as a number: 10001 reads Unlimited.
    const Row rows[] = {
        {{}, "Active package: Unknown", "Remaining credits this month: -"},
        {{7, std::nullopt, 10000, {}}, "Active package: Package #7", "Remaining credits this month: 10000"},
        {{0, std::nullopt, 10001, {}}, "Active package: Unknown", "Remaining credits this month: Unlimited"},
        {{7, "  Pro  ", -5, {}}, "Active package: Pro", "Remaining credits this month: 0"},
        {{-3, " ", 0, {}}, "Active package: Unknown", "Remaining credits this month: 0"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(active_package_line(row.account), row.package);
        EXPECT_EQ(remaining_credits_line(row.account), row.credits);
    }
    // The user id "u" has no place in the account; the other values carry over.
    AccountInfo a = account_from({"u", 2, "Team", 40, {"VOICE"}});
    EXPECT_EQ(a, (AccountInfo{2, "Team", 40, {"VOICE"}}));
}

}  // namespace
}  // namespace zarvik::api
