// The "updater" plugin: check, download, install and download_and_install over Updater.

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/plugin.hpp"
#include "plugins/bridge_scripts.hpp"
#include "plugins/command_args.hpp"
#include "plugins/plugins.hpp"
#include "plugins/updater/self_replace.hpp"
#include "plugins/updater/updater.hpp"
#include "plugins/updater/updater_answers.hpp"
#include "runtime/run_time.hpp"

namespace vyk::plugins {
namespace {

using updater::Updater;
using Reply = std::function<void(Result<std::string>)>;

runtime::Task<void> check_task(std::shared_ptr<Updater> updater, std::string current, Reply reply) {
    auto found = co_await updater->check();
    reply(found ? Result<std::string>(updater::update_json(*found, current))
                : Result<std::string>(fail(found.error())));
}

runtime::Task<void> download_task(std::shared_ptr<Updater> updater, std::uint64_t id, Reply reply) {
    auto event = co_await updater->download_step(id);
    reply(event ? Result<std::string>(updater::event_json(*event))
                : Result<std::string>(fail(event.error())));
}

runtime::Task<void> install_task(std::shared_ptr<Updater> updater, std::uint64_t id,
                                 bool download_first, Reply reply) {
    Result<void> installed = fail("not run");
    if (download_first) {
        installed = co_await updater->download_and_install(id);
    } else {
        installed = updater->install(id);
    }
    // Reached only when the restart did not happen.
    reply(installed ? Result<std::string>(std::string("null"))
                    : Result<std::string>(fail(installed.error())));
}

// Builds made for the real-window tests may point the updater at a local feed and test key;
// the shipped program has no such switch.
void apply_test_overrides([[maybe_unused]] updater::UpdaterSettings& settings) {
#if defined(VYK_AUTOMATION) && VYK_AUTOMATION
    if (const char* endpoint = std::getenv("VYK_TEST_UPDATER_ENDPOINT"); endpoint && *endpoint) {
        settings.endpoints = {endpoint};
    }
    if (const char* pubkey = std::getenv("VYK_TEST_UPDATER_PUBKEY"); pubkey && *pubkey) {
        settings.pubkey = pubkey;
    }
#endif
}

class UpdaterPlugin final : public framework::Plugin {
  public:
    std::string_view name() const override { return "updater"; }
    std::string bridge_script() const override { return std::string(updater_bridge_script()); }

    Result<void> init(const framework::Context& context, const nlohmann::json& settings) override {
        // Missing or unusable settings leave the updater in place; check() reports them.
        auto read = updater::read_updater_settings(settings);
        updater::UpdaterSettings values = read ? std::move(*read) : updater::UpdaterSettings{};
        apply_test_overrides(values);
        auto version = updater::parse_version(context.version);
        if (!version) {
            return fail(fmt::format("The application version is not a semantic version: {}",
                                    version.error()));
        }
        current_ = context.version;
        auto client = std::make_shared<vyk::http::SharedClient>(vyk::http::ClientSettings{
            .total_timeout = std::nullopt,
            .user_agent = fmt::format("Vyk/{} updater", context.version),
            .max_redirects = 10,
            .credentials_to_other_hosts = false,
            .ca_file = std::nullopt,
        });
        updater_ = Updater::create({
            .settings = std::move(values),
            .current_version = *version,
            .client = [client] { return client->get(); },
            .install_target = [] { return updater::running_executable(); },
            .restart =
                [](const std::filesystem::path& path) { return updater::restart_program(path); },
        });
        return {};
    }

    bool handle(const runtime::ManagedState&, framework::PluginCall call) override {
        const auto& command = call.command;
        if (command != "check" && command != "download" && command != "install" &&
            command != "download_and_install") {
            return false;
        }
        auto reply = std::move(call.call.reply);
        if (!updater_) {
            reply(fail("The updater is not initialised"));
            return true;
        }
        auto args = read_args(call.call.name, call.call.args_json);
        if (!args) {
            reply(fail(args.error()));
            return true;
        }
        auto& run_time = runtime::shared_run_time();
        if (command == "check") {
            run_time.spawn(check_task(updater_, current_, std::move(reply)));
            return true;
        }
        auto id = id_arg(*args, "rid");
        if (!id) {
            reply(fail(id.error()));
            return true;
        }
        if (command == "download") {
            run_time.spawn(download_task(updater_, *id, std::move(reply)));
        } else {
            run_time.spawn(
                install_task(updater_, *id, command == "download_and_install", std::move(reply)));
        }
        return true;
    }

  private:
    std::string current_;
    std::shared_ptr<Updater> updater_;
};

}  // namespace

std::unique_ptr<framework::Plugin> updater_plugin() {
    return std::make_unique<UpdaterPlugin>();
}

}  // namespace vyk::plugins
