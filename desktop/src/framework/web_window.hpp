#pragma once
// The windows of the application: one shared web context that serves the page files under
// the application's origin, and per window a web view with the bridge and the navigation rule.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/automation_mode.hpp"
#include "framework/command_router.hpp"
#include "framework/context.hpp"

namespace vyk::framework {

// Whether a URI belongs to the application's own origin.
bool is_app_uri(std::string_view uri);

class WebShell {
  public:
    // `context` and `router` must outlive the shell.
    WebShell(const Context& context, const CommandRouter& router, AutomationMode automation);
    ~WebShell();
    WebShell(const WebShell&) = delete;
    WebShell& operator=(const WebShell&) = delete;

    // Creates the configured windows and starts loading their pages.
    void open_windows(GtkApplication* application);

    struct Window;

  private:
    static void serve(WebKitURISchemeRequest* request, gpointer self);
    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self);
    static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer self);

    const Context& context_;
    const CommandRouter& router_;
    AutomationMode automation_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<Window>> windows_;
    bool automation_view_given_ = false;
};

}  // namespace vyk::framework
