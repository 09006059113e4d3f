#pragma once
// Self-update: asks the feed for a newer release, downloads its artifact, verifies the minisign
// signature against the configured key, and only then installs it over the running program.
// Each found update is named by a resource id until it is installed or forgotten.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/client/client.hpp"
#include "plugins/updater/release_manifest.hpp"
#include "plugins/updater/semver.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::plugins::updater {

struct UpdaterSettings {
    // URL templates, tried in order until one answers.
    std::vector<std::string> endpoints;
    // The minisign public key every artifact must be signed with.
    std::string pubkey;
};

// The plugin's entry of the application context: {"endpoints": [...], "pubkey": "..."}.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

struct FoundUpdate {
    std::uint64_t id = 0;
    Release release;
};

struct DownloadEvent {
    enum class Kind { started, progress, finished };
    Kind kind = Kind::started;
    // Started: the announced length, when the server gave one. Progress: the chunk's length.
    std::optional<std::uint64_t> length;
};

class Updater : public std::enable_shared_from_this<Updater> {
  public:
    // Artifacts larger than this are refused rather than held in memory.
    static constexpr std::size_t kMaxArtifactBytes = 512u << 20;

    struct Options {
        UpdaterSettings settings;
        Version current_version;
        std::function<Result<std::shared_ptr<vyk::http::Client>>()> client;
        // Where the update goes: the running executable.
        std::function<Result<std::filesystem::path>()> install_target;
        // Starts the installed program in place of this one; returns only on failure.
        std::function<Result<void>(const std::filesystem::path&)> restart;
    };

    static std::shared_ptr<Updater> create(Options options);

    // None when the feed has no content or no newer version.
    runtime::Task<Result<std::optional<FoundUpdate>>> check();

    // One step of the download: the first call starts it (Started), each later one takes the
    // next chunk (Progress); when the body is complete the signature is verified and the call
    // answers Finished, or fails and forgets the download.
    runtime::Task<Result<DownloadEvent>> download_step(std::uint64_t id);

    // Installs a verified download and restarts; fails when there is none.
    Result<void> install(std::uint64_t id);

    // Downloads, verifies and installs in one.
    runtime::Task<Result<void>> download_and_install(std::uint64_t id);

    struct Session;

  private:
    explicit Updater(Options options) : options_(std::move(options)) {}
    std::shared_ptr<Session> session(std::uint64_t id);
    void forget(std::uint64_t id);

    Options options_;
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
};

}  // namespace vyk::plugins::updater
