/*
 * Tests the trade of a sign-in code for tokens at three levels: the functions that interpret an
 * answer's body, the HTTP exchange against a scripted local endpoint, and the command that takes
 * its request as JSON. A request goes out as a form POST. A success status sends the body to the
 * token reader, while other statuses turn it into an error text. Failures come back as the error
 * of a Result, and the command shows them as text. An answer must be scripted before the exchange
 * that is to receive it.
 */
#include "signin/code_exchange.hpp"

#include <chrono>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/json/query.hpp"
#include "http/json/record_writer.hpp"
#include "logging/log.hpp"
#include "support/command_harness.hpp"
#include "support/patience.hpp"
#include "support/refusing_port.hpp"
#include "support/scripted_endpoint.hpp"
#include "support/utf16_bytes.hpp"

namespace vyk::signin {
namespace {

using test_support::CommandHarness;
using test_support::finish;
using test_support::Scripted;
using test_support::ScriptedEndpoint;
using test_support::shown;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vyk::testing::utf16be;
using vyk::testing::utf16le;

// A string error_description is preferred, then a string error, then a fixed text. A description
// of 7 is no string, so that body falls back to invalid_grant, and an error of 400 leaves only the
// fixed text. A body that is not one complete JSON value is appended as it came, which is why an
// object with trailing text is shown whole.
TEST(TokenExchangeText, ErrorBodiesBecomeTheProvidersTextOrTheRawBody) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})",
         "AADSTS70008: expired"},
        {R"({"error":"invalid_grant"})", "invalid_grant"},
        {R"({"error":"invalid_grant","error_description":7})", "invalid_grant"},
        {R"({"error":400})", "Token exchange failed"},
        {R"(["error_description"])", "Token exchange failed"},
        {R"("error")", "Token exchange failed"},
        {"<html><body>Bad gateway</body></html>",
         "Token exchange failed: <html><body>Bad gateway</body></html>"},
        {"", "Token exchange failed: "},
        {R"({"error":"a"} trailing)", R"(Token exchange failed: {"error":"a"} trailing)"},
    };
    for (const auto& [body, text] : cases) {
        EXPECT_EQ(token_error_text(body), text) << body;
    }
}

TEST(TokenExchangeText, TokenAnswersKeepOnlyTheFiveKeys) {
    auto full = read_token_response(
        R"({"access_token":"at","id_token":"it","refresh_token":"rt","token_type":"bearer",)"
        R"("expires_in":3599,"scope":"openid","ext_expires_in":3599})");
    ASSERT_TRUE(full.ok()) << full.error();
    // Comparing the written record also checks the key order and that scope and ext_expires_in are
    // gone. The token type keeps the spelling of the answer.
    EXPECT_EQ(commands::json_text(http::write_record(*full)),
              R"({"access_token":"at","id_token":"it","refresh_token":"rt",)"
              R"("token_type":"bearer","expires_in":3599})");

    auto bare = read_token_response(R"({"access_token":"at","id_token":"it"})");
    ASSERT_TRUE(bare.ok());
    // Absent optional keys are written as null, except token_type, which defaults to Bearer.
    EXPECT_EQ(commands::json_text(http::write_record(*bare)),
              R"({"access_token":"at","id_token":"it","refresh_token":null,)"
              R"("token_type":"Bearer","expires_in":null})");

    // Only a plain integer that fits 64 unsigned bits counts. 18446744073709551615 is the largest
    // such number and is kept; one more gives nothing. Strings, fractions, exponents and negative
    // numbers also give nothing, but do not make the answer fail.
    const std::pair<std::string_view, std::optional<std::uint64_t>> expiries[] = {
        {"3599", 3599},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"\"3599\"", std::nullopt},
        {"3599.0", std::nullopt},
        {"3.599e3", std::nullopt},
        {"-1", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [value, expected] : expiries) {
        // Doubled braces are literal ones to fmt. The value goes in unquoted, so it becomes a JSON
        // number, string or null just as the table writes it.
        auto read = read_token_response(
            fmt::format(R"({{"access_token":"a","id_token":"i","expires_in":{}}})", value));
        ASSERT_TRUE(read.ok()) << value;
        EXPECT_EQ(read->expires_in, expected) << value;
    }
}

TEST(TokenExchangeText, TwoHundredAnswersThatLackTokensAreRefused) {
    // access_token is looked for first, so an empty object is reported by that name alone. A null
    // or a value of another type counts as missing, and so does an answer that is no object.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"access_token":"at"})", "Missing id_token"},
        {R"({"id_token":"it"})", "Missing access_token"},
        {R"({})", "Missing access_token"},
        {R"({"access_token":5,"id_token":"it"})", "Missing access_token"},
        {R"({"access_token":"at","id_token":null})", "Missing id_token"},
        {R"([1,2])", "Missing access_token"},
    };
    for (const auto& [body, text] : cases) {
        auto read = read_token_response(body);
        ASSERT_FALSE(read.ok()) << body;
        EXPECT_EQ(read.error(), text) << body;
    }
    // None of these is exactly one JSON document: the last holds two, the one before it is never
    // closed.
    for (std::string_view body : {"", "not json", "{\"access_token\":\"a\"", "{} {}"}) {
        auto read = read_token_response(body);
        ASSERT_FALSE(read.ok()) << body;
        EXPECT_THAT(read.error(), StartsWith("Failed to parse token response: ")) << body;
        // The JSON library starts its messages with an exception tag, which must not show up in
        // the error.
        EXPECT_THAT(read.error(), Not(HasSubstr("[json.exception"))) << body;
    }
}

// Gives each test an endpoint of its own and one fixed request to send there, so that tests differ
// in the scripted answer and the time limit.
class TokenExchange : public ::testing::Test {
  protected:
    // The values probe the form encoding: a blank in the client id, reserved characters in the
    // code, and in the verifier the punctuation that needs no escaping.
    TokenExchangeRequest request() const {
        return {endpoint.url("/tenant/oauth2/v2.0/token"), "client 1", "c0de+/=&",
                "http://localhost:5123", "verifier-~._"};
    }

    // Blocks until the exchange has ended and returns its Result. Tests of a silent endpoint pass
    // a shorter limit.
    Result<TokenResponse> exchange(std::chrono::milliseconds limit = kTokenExchangeTimeLimit) {
        return finish(exchange_oauth_code(request(), limit));
    }

    // Sets what the endpoint will send back; call it before exchange.
    void answer(unsigned status, std::string body, std::string content_type = "application/json") {
        endpoint.answer(Scripted{status, {{"content-type", content_type}}, std::move(body)});
    }

    ScriptedEndpoint endpoint;
};

TEST_F(TokenExchange, PostsTheFiveFieldFormWithoutBrowserOrCredentialHeaders) {
    // Has to exist before the exchange starts, or the lines logged during it would be missed.
    log::Capture capture;
    answer(200, R"({"access_token":"AT-secret","id_token":"IT-secret","expires_in":3599})");
    auto tokens = exchange();
    ASSERT_TRUE(tokens.ok()) << tokens.error();
    EXPECT_EQ(tokens->access_token, "AT-secret");
    EXPECT_EQ(tokens->expires_in, 3599u);

    auto received = endpoint.received();
    // Stops the test unless exactly one request arrived, since the checks below index the first.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/tenant/oauth2/v2.0/token");
    EXPECT_EQ(received[0].headers.get("content-type"), "application/x-www-form-urlencoded");
    for (const char* absent : {"user-agent", "origin", "authorization", "cookie"}) {
        EXPECT_FALSE(received[0].headers.contains(absent)) << absent;
    }
    std::map<std::string, std::string> form;
    for (auto& pair : http::parse_query(received[0].body)) {
        // emplace fails on a key already present, which exposes a field sent twice. The map
        // comparison alone would hide it.
        EXPECT_TRUE(form.emplace(pair.key, pair.value).second) << pair.key;
    }
    // Equality works both ways: a missing field fails the test, and so does an additional one.
    EXPECT_EQ(form, (std::map<std::string, std::string>{{"client_id", "client 1"},
                                                        {"grant_type", "authorization_code"},
                                                        {"code", "c0de+/=&"},
                                                        {"redirect_uri", "http://localhost:5123"},
                                                        {"code_verifier", "verifier-~._"}}));
    // Blanks as "+", everything outside the unreserved set percent-encoded.
    EXPECT_THAT(received[0].body, HasSubstr("client_id=client+1"));
    // The four characters +/=& become %2B, %2F, %3D and %26. Sent bare, the & would end the field
    // and the + would be read as a blank.
    EXPECT_THAT(received[0].body, HasSubstr("code=c0de%2B%2F%3D%26"));
    EXPECT_THAT(received[0].body, HasSubstr("code_verifier=verifier-~._"));

    // Neither the code, the verifier nor a token reaches the log.
    for (const char* secret : {"c0de", "verifier", "AT-secret", "IT-secret"}) {
        // Searching for the first part of the code also finds its percent-encoded form, because
        // c0de is the same in both.
        EXPECT_FALSE(capture.any_message_contains(secret)) << secret;
    }
}

TEST_F(TokenExchange, RejectionsOfTheEndpoint) {
    struct Case {
        unsigned status;
        std::string content_type;
        std::string body;
        std::string text;
    };
    // The charset of the content type decides how the body is decoded before it is parsed: UTF-16
    // with a byte order mark, UTF-16BE without one, and KOI8-R, where six bytes become twelve in
    // UTF-8. A 302 is not followed but reported like other rejections. A 204 counts as success, so
    // its empty body fails in the token reader instead.
    const Case cases[] = {
        {400, "application/json", R"({"error":"invalid_grant","error_description":"expired"})",
         "expired"},
        {400, "application/json", R"({"error":"invalid_grant"})", "invalid_grant"},
        {400, "application/json", R"({"error":1})", "Token exchange failed"},
        {502, "text/html", "<html>bad gateway</html>",
         "Token exchange failed: <html>bad gateway</html>"},
        {500, "text/plain", "", "Token exchange failed: "},
        {401, "application/json; charset=utf-16",
         "\xFF\xFE" + utf16le(u"{\"error_description\":\"\u00e9chec\"}"),
         "\xC3\xA9"
         "chec"},
        {400, "application/json; charset=utf-16be", utf16be(u"{\"error\":\"bad\"}"), "bad"},
        {400, "application/json; charset=koi8-r",
         "{\"error_description\":\"\xEF\xDB\xC9\xC2\xCB\xC1\"}",
         "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"},
        {302, "text/plain", "moved", "Token exchange failed: moved"},
        {200, "application/json", "{\"access_token\":\"a\"}", "Missing id_token"},
        {200, "application/json", "{}", "Missing access_token"},
        {204, "application/json", "", "Failed to parse token response: "},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body, c.content_type);
        auto result = exchange();
        ASSERT_FALSE(result.ok()) << c.body;
        // What follows the prefix of a parse error comes from the parser, so only the prefix is
        // compared. The 500 row ends in a colon and blank too, but its text is complete because
        // the body is empty; the status check keeps that comparison exact.
        if (c.text.ends_with(": ") && c.status == 204) {
            EXPECT_THAT(result.error(), StartsWith(c.text));
        } else {
            EXPECT_EQ(result.error(), c.text) << c.status;
        }
    }
}

// Repeats some of the expiry cases over HTTP: an expiry that cannot be used is dropped, and the
// tokens are still returned.
TEST_F(TokenExchange, ExpiresInAsTheEndpointWritesIt) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"3599", 3599}, {"\"3599\"", std::nullopt}, {"3599.0", std::nullopt}, {"-1", std::nullopt}};
    for (const auto& [value, expected] : cases) {
        answer(200, fmt::format(R"({{"access_token":"a","id_token":"i","expires_in":{}}})", value));
        auto tokens = exchange();
        ASSERT_TRUE(tokens.ok()) << value;
        EXPECT_EQ(tokens->expires_in, expected) << value;
    }
}

TEST_F(TokenExchange, UnreachableOrSilentEndpointsFailTheRequest) {
    // An address that cannot be parsed must come back as a failed Result with the same prefix as a
    // network failure.
    auto unparsable = finish(exchange_oauth_code(
        {"not a url", "c", "code", "http://localhost:1", "v"}, kTokenExchangeTimeLimit));
    ASSERT_FALSE(unparsable.ok());
    EXPECT_THAT(unparsable.error(), StartsWith("Token exchange request failed: "));

    // A port that nothing listens on (the endpoint's own, after it is gone).
    const testing::RefusingPort refusing;
    const std::string closed_url = refusing.url("/token");
    auto refused = finish(exchange_oauth_code({closed_url, "c", "code", "http://localhost:1", "v"},
                                              kTokenExchangeTimeLimit));
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), StartsWith("Token exchange request failed: "));

    // An endpoint that accepts and never answers is given up after the time limit.
    endpoint.answer(Scripted{200, {}, "", /*stall=*/true});
    auto started = std::chrono::steady_clock::now();
    // 300 ms replaces the default limit, so the test need not sit through the full one.
    auto silent = exchange(std::chrono::milliseconds(300));
    // The stall lasts as long as the endpoint.
    EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kPatience);
    ASSERT_FALSE(silent.ok());
    EXPECT_THAT(silent.error(), StartsWith("Token exchange request failed: "));
    // Leaving out the first letter matches both Timeout and timeout.
    EXPECT_THAT(silent.error(), HasSubstr("imeout"));
}

TEST(TokenExchangeCommand, TheRequestRecordIsReadByTheRecordReader) {
    CommandHarness harness;
    // Turns the outcome of a call into text, with failures starting with "error: ", so one
    // comparison covers either.
    auto call = [&](std::string args) { return shown(harness.call("exchange_oauth_code", args)); };
    const std::string prefix = "error: invalid args `req` for command `exchange_oauth_code`: ";
    EXPECT_EQ(call("{}"),
              "error: invalid args `req` for command `exchange_oauth_code`: command "
              "exchange_oauth_code missing required key req");
    // redirect_uri is absent as well, but code comes before it in the field order and is the one
    // named.
    EXPECT_EQ(call(R"({"req":{"token_endpoint":"x","client_id":"c","code_verifier":"v"}})"),
              prefix + "missing field `code`");
    EXPECT_EQ(call(R"({"req":"x"})"),
              prefix + "invalid type: string \"x\", expected struct TokenExchangeRequest");
    EXPECT_EQ(call(R"({"req":null})"),
              prefix + "invalid type: null, expected struct TokenExchangeRequest");
    // A record may also be written as an array of its field values, which then needs all five; two
    // are refused for their number.
    EXPECT_EQ(call(R"({"req":["a","b"]})"),
              prefix + "invalid length 2, expected struct TokenExchangeRequest with 5 elements");
    // Only the prefix is checked for a field of the wrong type, here a number as the endpoint.
    EXPECT_THAT(call(R"({"req":{"token_endpoint":5,"client_id":"c","code":"x",)"
                     R"("redirect_uri":"r","code_verifier":"v"}})"),
                StartsWith(prefix));
}

TEST(TokenExchangeCommand, AnswersTheTokenResponseInEitherRecordForm) {
    ScriptedEndpoint endpoint;
    // This one scripted answer serves both calls below.
    endpoint.answer(Scripted{200,
                             {{"content-type", "application/json"}},
                             R"({"access_token":"a","id_token":"i","refresh_token":"r"})"});
    CommandHarness harness;
    const std::string url = endpoint.url("/token");
    const std::string expected =
        R"({"access_token":"a","id_token":"i","refresh_token":"r","token_type":"Bearer",)"
        R"("expires_in":null})";
    // The address is spliced between two raw strings because its port is known only at run time.
    // The extra key is ignored rather than refused.
    EXPECT_EQ(shown(harness.call(
                  "exchange_oauth_code",
                  R"({"req":{"token_endpoint":")" + url +
                      R"(","client_id":"c","code":"x","redirect_uri":"r","code_verifier":"v",)"
                      R"("extra":1}})")),
              expected);
    // In array form the position decides the field: endpoint, client id, code, redirect address,
    // verifier.
    EXPECT_EQ(
        shown(harness.call("exchange_oauth_code", R"({"req":[")" + url + R"(","c","x","r","v"]})")),
        expected);
    auto received = endpoint.received();
    ASSERT_EQ(received.size(), 2u);
    // Equal bodies show that both forms filled the same fields. Two values swapped by position
    // would give a different form.
    EXPECT_EQ(received[0].body, received[1].body);
}

}  // namespace
}  // namespace vyk::signin
