#pragma once

namespace vyk::framework {

// How the windows meet WebKitWebDriver; test builds only, as it lets any local process control
// the program.
struct AutomationMode {
    bool accepted = false;
    // The page's alert, confirm and prompt still come up as the program's own dialogs while
    // automation drives the view. WebDriver's alert commands reach only the engine's own, so a
    // test of the program's dialogs reads them on the X screen instead.
    bool own_script_dialogs = false;
};

}  // namespace vyk::framework
