#pragma once
// A plugin: a named extension of the framework with its own part of the page's bridge object
// and its own commands, which the page calls as "plugin:<name>|<command>".

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/context.hpp"
#include "runtime/command.hpp"
#include "runtime/result.hpp"

namespace vyk::framework {

struct PluginCall {
    // The part after "|".
    std::string command;
    // Name (the full "plugin:<name>|<command>"), arguments and the one answer.
    runtime::CommandCall call;
    // The URL scope of the grant that admitted the call, when the grant has one.
    std::optional<UrlScope> scope;
};

class Plugin {
  public:
    virtual ~Plugin() = default;

    // The name in "plugin:<name>|..." and the key of its settings.
    virtual std::string_view name() const = 0;

    // Once, in registration order, before any window exists. `settings` is the context's
    // entry for this plugin, or null. An error stops the application from starting.
    virtual Result<void> init(const Context& context, const nlohmann::json& settings) {
        (void)context;
        (void)settings;
        return {};
    }

    // Script text run in the application's pages before their own scripts, after
    // `__NATIVE__.core` exists. It runs as the body of a function of (native, invoke): `native`
    // is the bridge object to add members to, `invoke(cmd, args)` is `native.core.invoke`.
    virtual std::string bridge_script() const { return {}; }

    // A call that passed the permission check. Returns false when the plugin has no such
    // command (the call is then refused); otherwise answers through call.call.reply, once.
    virtual bool handle(const runtime::ManagedState& state, PluginCall call) {
        (void)state;
        (void)call;
        return false;
    }
};

}  // namespace vyk::framework
