// The JSON texts the page's fetch and updater bridges read, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "plugins/http/fetch_answers.hpp"
#include "plugins/updater/updater_answers.hpp"

namespace vyk::plugins {
namespace {

TEST(PluginAnswers, FetchHeadsAndChunks) {
    // Headers are written as an array of pairs, not as an object, so the two set-cookie entries
    // both survive in their order.
    http::ResponseHead head{
        200,
        "OK",
        "https://a.example/x",
        {{"content-type", "text/plain"}, {"set-cookie", "a"}, {"set-cookie", "b"}}};
    EXPECT_EQ(http::head_json(head),
              R"({"status":200,"statusText":"OK","url":"https://a.example/x","headers":)"
              R"([["content-type","text/plain"],["set-cookie","a"],["set-cookie","b"]]})");

    // A header value that is not UTF-8 is written with U+FFFD instead of failing the fetch.
    const http::ResponseHead odd{404, "Not Found", "https://a.example/", {{"x-name", "\xff"}}};
    // The single byte 0xFF becomes EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(http::head_json(odd),
              "{\"status\":404,\"statusText\":\"Not Found\",\"url\":"
              "\"https://a.example/\",\"headers\":[[\"x-name\",\"\xEF\xBF\xBD\"]]}");
    EXPECT_EQ(
        http::head_json({204, "No Content", "https://a.example/", {}}),
        R"({"status":204,"statusText":"No Content","url":"https://a.example/","headers":[]})");

    // Body bytes travel as base64, since JSON text cannot hold arbitrary bytes: "hi" becomes
    // "aGk=". The last chunk keeps an empty data member and does not leave it out.
    EXPECT_EQ(http::chunk_json({"hi", false}), R"({"data":"aGk=","done":false})");
    EXPECT_EQ(http::chunk_json({"", true}), R"({"data":"","done":true})");
}

TEST(PluginAnswers, UpdatesAndDownloadEvents) {
    EXPECT_EQ(updater::update_json(std::nullopt, "0.1.0"), "null");
    // The version is parsed and printed back as "1.2.0". The download address and the signature
    // are part of the update but do not appear in the text for the page.
    updater::FoundUpdate found{7,
                               {*updater::parse_version("1.2.0"), "Fixes", "2026-01-01T00:00:00Z",
                                "https://u.example/a", "sig"}};
    EXPECT_EQ(updater::update_json(found, "0.1.0"),
              R"({"rid":7,"version":"1.2.0","currentVersion":"0.1.0",)"
              R"("date":"2026-01-01T00:00:00Z","body":"Fixes"})");

    using Kind = updater::DownloadEvent::Kind;
    struct Case {
        updater::DownloadEvent event;
        std::string text;
    };
    // The number means something different for each kind. A start without a known length leaves
    // contentLength out, progress without a number reports 0, and a finish drops its number, here
    // 9, along with the whole data member.
    const Case cases[] = {
        {{Kind::started, 5}, R"({"event":"Started","data":{"contentLength":5}})"},
        {{Kind::started, std::nullopt}, R"({"event":"Started","data":{}})"},
        {{Kind::progress, 3}, R"({"event":"Progress","data":{"chunkLength":3}})"},
        {{Kind::progress, std::nullopt}, R"({"event":"Progress","data":{"chunkLength":0}})"},
        {{Kind::finished, 9}, R"({"event":"Finished"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updater::event_json(c.event), c.text);
    }
}

}  // namespace
}  // namespace vyk::plugins
