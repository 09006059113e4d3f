#include "plugins/updater/updater.hpp"

#include <atomic>
#include <charconv>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "plugins/updater/endpoint.hpp"
#include "plugins/updater/minisign.hpp"
#include "plugins/updater/self_replace.hpp"

namespace vyk::plugins::updater {

namespace {

constexpr std::string_view kLog = "vyk_app::plugins::updater";

std::optional<std::uint64_t> content_length(const vyk::http::Headers& headers) {
    const auto text = headers.get("Content-Length");
    if (!text) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

struct Updater::Session {
    enum class Stage { found, downloading, verified };

    Release release;
    std::atomic<bool> busy{false};
    Stage stage = Stage::found;
    std::optional<vyk::http::ClientBodyReader> body;
    std::string bytes;
};

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings) {
    UpdaterSettings out;
    if (!settings.is_object()) {
        return fail("The updater is not configured");
    }
    const auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array()) {
        return fail("The updater's settings have no list of endpoints");
    }
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) {
            return fail("The updater's endpoints must be URL texts");
        }
        out.endpoints.push_back(endpoint.get<std::string>());
    }
    const auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string()) {
        return fail("The updater's settings have no public key");
    }
    out.pubkey = pubkey->get<std::string>();
    return out;
}

std::shared_ptr<Updater> Updater::create(Options options) {
    return std::shared_ptr<Updater>(new Updater(std::move(options)));
}

std::shared_ptr<Updater::Session> Updater::session(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

void Updater::forget(std::uint64_t id) {
    std::shared_ptr<Session> gone;
    std::lock_guard lock(mutex_);
    if (const auto it = sessions_.find(id); it != sessions_.end()) {
        gone = std::move(it->second);
        sessions_.erase(it);
    }
}

runtime::Task<Result<std::optional<FoundUpdate>>> Updater::check() {
    const auto& settings = options_.settings;
    // An unusable key could never verify anything, so there is nothing to look for.
    if (auto key = parse_minisign_public_key(settings.pubkey); !key) {
        co_return fail(fmt::format("The updater's public key is not usable: {}", key.error()));
    }
    if (settings.endpoints.empty()) {
        co_return fail("The updater has no endpoints configured");
    }
    const std::string current = options_.current_version.text();
    std::vector<std::string> urls;
    for (const auto& endpoint : settings.endpoints) {
        auto url = fill_endpoint(endpoint, kTarget, kArch, current);
        if (!url) {
            co_return fail(url.error());
        }
        urls.push_back(std::move(*url));
    }
    auto client = options_.client();
    if (!client) {
        co_return fail(client.error());
    }
    std::string last_error;
    for (const auto& url : urls) {
        vyk::http::ClientRequest request;
        request.url = url;
        request.headers.add("Accept", "application/json");
        auto answer = co_await (*client)->fetch(std::move(request), 1u << 20);
        if (!answer) {
            last_error =
                fmt::format("Could not reach the update server: {}", answer.error().message);
            log::debug(kLog, "Update endpoint {} failed: {}", url, answer.error().message);
            continue;
        }
        auto release = release_from_answer(answer->status, answer->body, options_.current_version);
        if (!release) {
            last_error = release.error();
            log::debug(kLog, "Update endpoint {} failed: {}", url, release.error());
            continue;
        }
        if (!release->has_value()) {
            co_return std::optional<FoundUpdate>();
        }
        std::lock_guard lock(mutex_);
        const auto id = next_id_++;
        auto session = std::make_shared<Session>();
        session->release = **release;
        sessions_.emplace(id, session);
        log::info(kLog, "Update {} is available (running {})", session->release.version.text(),
                  current);
        co_return std::optional<FoundUpdate>(FoundUpdate{id, session->release});
    }
    co_return fail(last_error);
}

runtime::Task<Result<DownloadEvent>> Updater::download_step(std::uint64_t id) {
    auto found = session(id);
    if (!found) {
        co_return fail(fmt::format("Update {} not found", id));
    }
    if (found->busy.exchange(true)) {
        co_return fail("The update is already being downloaded");
    }
    struct Release {
        std::atomic<bool>& busy;
        ~Release() { busy = false; }
    } release_busy{found->busy};
    auto& session = *found;

    if (session.stage == Session::Stage::verified) {
        co_return DownloadEvent{DownloadEvent::Kind::finished, std::nullopt};
    }
    if (session.stage == Session::Stage::found) {
        auto client = options_.client();
        if (!client) {
            co_return fail(client.error());
        }
        vyk::http::ClientRequest request;
        request.url = session.release.url;
        request.headers.add("Accept", "application/octet-stream");
        auto response = co_await (*client)->send(std::move(request));
        if (!response) {
            forget(id);
            co_return fail(
                fmt::format("Downloading the update failed: {}", response.error().message));
        }
        if (response->status < 200 || response->status > 299) {
            forget(id);
            co_return fail(fmt::format("Downloading the update failed: the server answered {}",
                                       vyk::http::status_with_reason(response->status)));
        }
        const auto length = content_length(response->headers);
        if (length && *length > kMaxArtifactBytes) {
            forget(id);
            co_return fail("The update is too large");
        }
        session.body = std::move(response->body);
        session.stage = Session::Stage::downloading;
        log::info(kLog, "Downloading update {}", session.release.version.text());
        co_return DownloadEvent{DownloadEvent::Kind::started, length};
    }

    auto chunk = co_await session.body->next_chunk();
    if (!chunk) {
        forget(id);
        co_return fail(fmt::format("Downloading the update failed: {}", chunk.error().message));
    }
    if (chunk->has_value()) {
        const auto size = (*chunk)->size();
        if (session.bytes.size() + size > kMaxArtifactBytes) {
            forget(id);
            co_return fail("The update is too large");
        }
        session.bytes += **chunk;
        co_return DownloadEvent{DownloadEvent::Kind::progress, size};
    }
    session.body.reset();
    if (auto verified =
            verify_minisign(options_.settings.pubkey, session.release.signature, session.bytes);
        !verified) {
        log::warn(kLog, "Refusing update {}: {}", session.release.version.text(), verified.error());
        forget(id);
        co_return fail(verified.error());
    }
    session.stage = Session::Stage::verified;
    co_return DownloadEvent{DownloadEvent::Kind::finished, std::nullopt};
}

Result<void> Updater::install(std::uint64_t id) {
    auto found = session(id);
    if (!found) {
        return fail(fmt::format("Update {} not found", id));
    }
    if (found->busy.exchange(true)) {
        return fail("The update is still being downloaded");
    }
    struct Release {
        std::atomic<bool>& busy;
        ~Release() { busy = false; }
    } release_busy{found->busy};
    if (found->stage != Session::Stage::verified) {
        return fail("The update has not been downloaded and verified yet");
    }
    auto target = options_.install_target();
    if (!target) {
        return fail(target.error());
    }
    if (auto replaced = replace_executable(*target, found->bytes); !replaced) {
        return fail(replaced.error());
    }
    log::info(kLog, "Installed update {} into {}; restarting", found->release.version.text(),
              target->string());
    forget(id);
    return options_.restart(*target);
}

runtime::Task<Result<void>> Updater::download_and_install(std::uint64_t id) {
    while (true) {
        auto event = co_await download_step(id);
        if (!event) {
            co_return fail(event.error());
        }
        if (event->kind == DownloadEvent::Kind::finished) {
            break;
        }
    }
    co_return install(id);
}

}  // namespace vyk::plugins::updater
