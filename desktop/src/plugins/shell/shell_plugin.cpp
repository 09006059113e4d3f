// The "shell" plugin: "open" hands an allowed URL to the desktop's default handler.

#include <fmt/format.h>

#include "framework/plugin.hpp"
#include "plugins/bridge_scripts.hpp"
#include "plugins/command_args.hpp"
#include "plugins/plugins.hpp"
#include "plugins/shell/default_handler.hpp"
#include "plugins/shell/open_rule.hpp"
#include "runtime/run_time.hpp"

namespace vyk::plugins {
namespace {

// Answers "open" in stages: read the arguments, test the URL against the open rule, then launch on
// the shared run time. Refusals are answered at once on the caller's thread, a launch later from
// the posted task.
class ShellPlugin final : public framework::Plugin {
  public:
    std::string_view name() const override { return "shell"; }
    std::string bridge_script() const override { return std::string(shell_bridge_script()); }

    // False means the command is not this plugin's, and the reply is left untouched. True means
    // the reply was taken over, and each path from there calls it once.
    bool handle(const runtime::ManagedState&, framework::PluginCall call) override {
        if (call.command != "open") {
            return false;
        }
        // Moved out because the reply must outlive this call: the posted task owns it together
        // with the URL.
        auto reply = std::move(call.call.reply);
        auto args = read_args(call.call.name, call.call.args_json);
        if (!args) {
            reply(fail(args.error()));
            return true;
        }
        auto url = text_arg(*args, "path");
        if (!url) {
            reply(fail(url.error()));
            return true;
        }
        if (!shell::open_allowed(*url)) {
            reply(fail(fmt::format(
                "Refusing to open \"{}\": only http(s), mailto: and tel: links may be opened",
                *url)));
            return true;
        }
        // Launching may wait on D-Bus or the file system; keep it off the caller's thread.
        boost::asio::post(runtime::shared_run_time().context(),
                          [url = std::move(*url), reply = std::move(reply)] {
                              auto opened = shell::launch_default_handler(url);
                              if (!opened) {
                                  reply(fail(opened.error()));
                                  return;
                              }
                              // The page receives JSON text, so success without a value is "null".
                              reply(std::string("null"));
                          });
        return true;
    }
};

}  // namespace

std::unique_ptr<framework::Plugin> shell_plugin() {
    return std::make_unique<ShellPlugin>();
}

}  // namespace vyk::plugins
