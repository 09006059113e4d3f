#pragma once
// The application builder: plugins in registration order, managed state, the command handler
// and the setup hook; `run` builds the application and runs the GTK event loop on the calling
// thread. Commands run on the run time's worker threads; their answers return to the main thread.

#include <functional>
#include <memory>
#include <vector>

#include "framework/automation_mode.hpp"
#include "framework/context.hpp"
#include "framework/plugin.hpp"
#include "runtime/command.hpp"
#include "runtime/managed_state.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::framework {

// What the setup hook and plugins see of the running application.
class App {
  public:
    App(const Context& context, const runtime::ManagedState& state)
        : context_(context), state_(state) {}

    const Context& context() const { return context_; }
    const runtime::ManagedState& state() const { return state_; }

    // Starts a task on the asynchronous run time, detached from the caller.
    void spawn(runtime::Task<void> task) { runtime::shared_run_time().spawn(std::move(task)); }

  private:
    const Context& context_;
    const runtime::ManagedState& state_;
};

using SetupHook = std::function<Result<void>(App&)>;

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    Builder& plugin(std::unique_ptr<Plugin> plugin);

    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        state_.manage(std::move(value));
        return *this;
    }

    Builder& invoke_handler(runtime::CommandHandler handler);
    Builder& setup(SetupHook hook);

    // Lets WebKitWebDriver drive the main window (`mode.accepted`). Test builds only: it lets any
    // local process control the program.
    Builder& accept_automation(AutomationMode mode);

    // Initialises the plugins, opens the configured windows, calls the setup hook, and runs the
    // event loop until the last window is closed. Fails when there is no display, a plugin
    // cannot be initialised or the setup hook fails.
    Result<void> run(Context context);

    const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    runtime::ManagedState state_;
    runtime::CommandHandler handler_;
    SetupHook setup_;
    AutomationMode automation_;
};

}  // namespace vyk::framework
