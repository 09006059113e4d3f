#include "downloads/download_file.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "downloads/download_name.hpp"
#include "downloads/save_file.hpp"
#include "http/client/client.hpp"
#include "logging/log.hpp"
#include "runtime/utf8.hpp"

namespace vyk::downloads {

namespace {

constexpr std::string_view kTarget = "vyk_app::proxy::commands";
constexpr std::string_view kFallbackName = "download";

std::uint64_t unix_seconds(const runtime::Clock& clock) {
    auto since_epoch = clock.wall_now().time_since_epoch();
    if (since_epoch.count() < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace

runtime::Task<Result<std::string>> download_file(std::string url, std::string token,
                                                 DownloadSettings settings) {
    auto client = http::Client::create();
    if (!client) {
        co_return fail(fmt::format("Request failed: {}", client.error()));
    }
    http::ClientRequest request;
    request.url = std::move(url);
    request.headers.add("Authorization", fmt::format("Bearer {}", token));
    request.headers.add("X-Request-Timestamp", std::to_string(unix_seconds(*settings.clock)));
    auto response = co_await (*client)->send(std::move(request));
    if (!response) {
        co_return fail(fmt::format("Request failed: {}", response.error().message));
    }
    if (response->status < 200 || response->status > 299) {
        co_return fail(
            fmt::format("Download failed: HTTP {}", http::status_with_reason(response->status)));
    }
    std::string name = attachment_file_name(response->headers.get("content-disposition"))
                           .value_or(std::string(kFallbackName));
    auto body = co_await response->body.read_all(settings.body_limit);
    if (!body) {
        co_return fail(fmt::format("Failed to read response: {}", body.error().message));
    }
    auto saved = save_in_downloads(name, *body);
    if (!saved) {
        co_return fail(saved.error());
    }
    std::string path_text = runtime::utf8_lossy(saved->string());
    log::info(kTarget, "File saved to: {}", path_text);
    co_return path_text;
}

// Not a coroutine: coroutine rule 2 (runtime/coroutine_rules.hpp).
runtime::Task<Result<std::string>> download_file(std::string url, std::string token) {
    return download_file(std::move(url), std::move(token), DownloadSettings{});
}

}  // namespace vyk::downloads
