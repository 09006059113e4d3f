/*
 * Runs downloads against a scripted local HTTP endpoint and checks the request sent, the name and
 * place of the saved file, and the text of each failure. The fixture resets a shared test home,
 * scripts one answer and waits for the download to finish, so a test usually varies only the
 * disposition header, body or token. The folder is then listed to prove that nothing extra was
 * written. The last test goes through the command dispatcher instead, to check argument errors and
 * the JSON form of the answer.
 */
#include "downloads/download_file.hpp"

#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "platform/test_home.hpp"
#include "support/command_harness.hpp"
#include "support/refusing_port.hpp"
#include "support/scripted_endpoint.hpp"

namespace vyk::downloads {
namespace {

using test_support::CommandHarness;
using test_support::finish;
using test_support::Scripted;
using test_support::ScriptedEndpoint;
using test_support::shown;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Binary mode keeps line ends as stored. A file that cannot be opened reads as empty text, so
// comparisons need a non-empty expected value to prove that the file exists.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below a folder, as paths relative to it.
std::set<std::string> entries(const std::filesystem::path& folder) {
    // Folders are listed as well as files, so a stray empty folder also makes a comparison fail.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.insert(std::filesystem::relative(entry.path(), folder).string());
    }
    return names;
}

// The test home is one shared object, so each test has to put its contents and its Downloads
// setting back before it starts.
class Download : public ::testing::Test {
  protected:
    void SetUp() override {
        // The parent of the Downloads folder is watched too: nothing may land beside it.
        testing::TestHome::reset_folder(home.home());
        // Resetting the home also removed the Downloads folder inside it. It is created again and
        // named again, since another test points the setting at a folder that does not exist.
        std::filesystem::create_directories(downloads);
        home.name_downloads(downloads);
    }

    // Scripts a 200 answer, then performs one download. A disposition of nullopt sends no such
    // header at all, which is a different case from an empty value. The answer has to be in place
    // before the request starts.
    Result<std::string> download(std::optional<std::string> disposition, std::string body = "bytes",
                                 std::string token = "tok") {
        Scripted scripted{200, {}, std::move(body)};
        if (disposition) {
            scripted.headers.emplace_back("Content-Disposition", *disposition);
        }
        endpoint.answer(std::move(scripted));
        return finish(download_file(endpoint.url("/api/pipelines/files/7/download"),
                                    std::move(token), settings));
    }

    testing::TestHome& home = testing::TestHome::get();
    // Initialised from the member above, so the order of these two declarations matters.
    std::filesystem::path downloads = home.named_downloads();
    ScriptedEndpoint endpoint;
    DownloadSettings settings;
};

TEST_F(Download, SendsTheBearerTokenAndTheTimestampAndSavesTheBody) {
    auto clock = std::make_shared<runtime::ManualClock>();
    // The extra 900 ms check that the timestamp is cut to whole seconds: 1'700'000'000.9 is sent
    // as 1700000000, not rounded up to ...001.
    clock->set_wall(std::chrono::system_clock::from_time_t(1'700'000'000) +
                    std::chrono::milliseconds(900));
    settings.clock = clock;
    log::Capture capture;

    auto saved = download(R"(attachment; filename="report.csv")", "a,b\n1,2\n", "secret-token");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, (downloads / "report.csv").string());
    EXPECT_EQ(contents(downloads / "report.csv"), "a,b\n1,2\n");
    EXPECT_TRUE(
        capture.contains(log::Level::Info, "vyk_app::proxy::commands", "File saved to: " + *saved));
    EXPECT_FALSE(capture.any_message_contains("secret-token"));

    auto received = endpoint.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/api/pipelines/files/7/download");
    // Names are picked without regard to case but kept as received, so the exact spelling, the
    // order and any duplicate of the two headers show up in the comparison.
    std::vector<std::string> ours;
    for (const auto& [name, value] : received[0].headers.fields()) {
        if (http::iequals(name, "authorization") || http::iequals(name, "x-request-timestamp")) {
            ours.push_back(name + ": " + value);
        }
    }
    EXPECT_THAT(
        ours, ElementsAre("Authorization: Bearer secret-token", "X-Request-Timestamp: 1700000000"));

    // The settings share this clock, so moving it affects the next download. Five seconds before
    // the epoch must be sent as 0, not as a negative number.
    clock->set_wall(std::chrono::system_clock::from_time_t(-5));
    ASSERT_TRUE(download(std::nullopt).ok());
    EXPECT_EQ(endpoint.received().back().headers.get("x-request-timestamp"), "0");
}

// A header that is missing or not accepted never fails the download; the file is saved under the
// fixed name "download".
TEST_F(Download, TheNameComesOnlyFromAQuotedPlainFilename) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {R"(attachment; filename="report.csv")", "report.csv"},
        {R"(attachment; filename="report.csv"; size=120)", "download"},
        {R"(attachment; filename="r.csv"; filename*=UTF-8''r%C3%A9.csv)", "download"},
        {"attachment; filename*=UTF-8''r.csv", "download"},
        {"attachment; filename=\"caf\xC3\xA9.csv\"", "download"},
        {R"(attachment; filename="../x.csv")", "download"},
        {R"(attachment; filename="C:x.csv")", "download"},
        {R"(attachment; filename="sub\x.csv")", "download"},
        {R"(attachment; filename="/tmp/x.csv")", "download"},
        {R"(attachment; filename="..")", "download"},
        {R"(attachment; filename="")", "download"},
        {std::nullopt, "download"},
    };
    for (const auto& [disposition, name] : cases) {
        // Many cases end in the same name. Without a fresh folder the second of them would be
        // saved as "download (1)".
        testing::TestHome::reset_folder(downloads);
        auto saved = download(disposition);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(*saved, (downloads / name).string()) << disposition.value_or("<none>");
        // Exactly one new entry, inside the Downloads folder.
        EXPECT_EQ(entries(home.home()),
                  (std::set<std::string>{"Fetched Files", "Fetched Files/" + name}))
            << disposition.value_or("<none>");
    }
}

TEST_F(Download, RepeatedAndConcurrentDownloadsOfOneNameAreNumbered) {
    const std::string disposition = R"(attachment; filename="report.csv")";
    EXPECT_EQ(shown(download(disposition, "1")), (downloads / "report.csv").string());
    EXPECT_EQ(shown(download(disposition, "2")), (downloads / "report (1).csv").string());
    EXPECT_EQ(shown(download(disposition, "3")), (downloads / "report (2).csv").string());
    EXPECT_EQ(contents(downloads / "report (1).csv"), "2");

    // This file was not made by a download, yet it must be kept. The new name has no extension, so
    // the number goes at its end.
    std::ofstream(downloads / "download") << "there before";
    EXPECT_EQ(shown(download(std::nullopt)), (downloads / "download (1)").string());
    EXPECT_EQ(contents(downloads / "download"), "there before");

    // Several at once: each its own file, none overwritten.
    testing::TestHome::reset_folder(downloads);
    // This one answer serves all six requests, so every download asks for the same name at about
    // the same time.
    endpoint.answer(Scripted{200, {{"Content-Disposition", disposition}}, "same"});
    constexpr int count = 6;
    std::vector<std::future<Result<std::string>>> running;
    for (int i = 0; i < count; ++i) {
        // The explicit launch policy gives each download its own thread; the default policy could
        // defer them and run them one after another.
        running.push_back(std::async(std::launch::async, [&] {
            return finish(download_file(endpoint.url("/f"), "tok", settings));
        }));
    }
    // Equal paths collapse in the set, so six entries mean six different files. The folder count
    // after it also rules out leftovers beside them.
    std::set<std::string> paths;
    for (auto& one : running) {
        auto saved = one.get();
        ASSERT_TRUE(saved.ok()) << saved.error();
        paths.insert(*saved);
    }
    EXPECT_EQ(paths.size(), std::size_t(count));
    EXPECT_EQ(entries(downloads).size(), std::size_t(count));
}

TEST_F(Download, FailuresCreateNoFile) {
    // The error answer carries a file name on purpose: if its body were saved, a file called x
    // would appear in the folder.
    endpoint.answer(Scripted{404, {{"Content-Disposition", "attachment; filename=\"x\""}}, "no"});
    auto missing = finish(download_file(endpoint.url("/f"), "tok", settings));
    EXPECT_EQ(shown(missing), "error: Download failed: HTTP 404 Not Found");
    // No standard reason phrase exists for 799, so the message falls back to a placeholder.
    endpoint.answer(Scripted{799, {}, ""});
    EXPECT_EQ(shown(finish(download_file(endpoint.url("/f"), "tok", settings))),
              "error: Download failed: HTTP 799 <unknown status code>");
    endpoint.answer(Scripted{302, {}, ""});  // a redirect without a target is an answer too
    EXPECT_EQ(shown(finish(download_file(endpoint.url("/f"), "tok", settings))),
              "error: Download failed: HTTP 302 Found");

    settings.body_limit = 10;
    // Eleven bytes against a limit of ten is the smallest body that must be refused.
    auto large = download(std::nullopt, std::string(11, 'x'));
    EXPECT_EQ(shown(large),
              "error: Failed to read response: response body is larger than 10 bytes");
    // Put back so that the checks below fail for their own reason and not for the size.
    settings.body_limit = kDownloadBodyLimit;

    // CR LF would end the header line and start another one. Such a token makes the request fail,
    // and the error text must not repeat any part of it.
    auto bad_token = download(std::nullopt, "x", "tok\r\nX-Injected: 1");
    ASSERT_FALSE(bad_token.ok());
    EXPECT_THAT(bad_token.error(), StartsWith("Request failed: "));
    EXPECT_THAT(bad_token.error(), Not(HasSubstr("Injected")));

    const testing::RefusingPort refusing;
    const std::string closed_url = refusing.url("/f");
    auto refused = finish(download_file(closed_url, "tok", settings));
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), StartsWith("Request failed: "));
    EXPECT_THAT(shown(finish(download_file("not a url", "tok", settings))),
                StartsWith("error: Request failed: "));

    // One check at the end is enough, because nothing above clears the folder between failures.
    EXPECT_TRUE(entries(downloads).empty());
}

TEST_F(Download, AMissingDownloadsFolderIsNotCreated) {
    // The parent exists and only the last folder is absent, so creating it would have been
    // possible.
    home.name_downloads(home.home() / "Gone");
    auto saved = download(std::nullopt);
    EXPECT_EQ(shown(saved), "error: Failed to save file: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(home.home() / "Gone"));
}

TEST(DownloadCommands, ArgumentsAndAnswersThroughTheDispatcher) {
    auto& home = testing::TestHome::get();
    auto downloads = home.named_downloads();
    testing::TestHome::reset_folder(downloads);
    home.name_downloads(downloads);
    ScriptedEndpoint endpoint;
    // The header name is in lower case here, unlike in the fixture, so the lookup has to ignore
    // case.
    endpoint.answer(
        Scripted{200, {{"content-disposition", R"(attachment; filename="a.txt")"}}, "A"});

    CommandHarness harness;
    // With both arguments absent the error names url, so url is checked before token.
    EXPECT_EQ(shown(harness.call("download_file")),
              "error: invalid args `url` for command `download_file`: command download_file "
              "missing required key url");
    EXPECT_EQ(shown(harness.call("download_file", R"({"url":"x"})")),
              "error: invalid args `token` for command `download_file`: command download_file "
              "missing required key token");
    EXPECT_EQ(shown(harness.call("download_file", R"({"url":5,"token":"t"})")),
              "error: invalid args `url` for command `download_file`: invalid type: integer `5`, "
              "expected a string");
    // The dispatcher answers in JSON, so the expected path is dumped as a JSON string, with quotes
    // and escapes.
    EXPECT_EQ(shown(harness.call("download_file",
                                 R"({"url":")" + endpoint.url("/f") + R"(","token":"t"})")),
              nlohmann::json((downloads / "a.txt").string()).dump());
}

}  // namespace
}  // namespace vyk::downloads
