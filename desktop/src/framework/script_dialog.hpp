#pragma once
// The page's alert, confirm and prompt as the program's own GTK dialogs: titled with the
// program's name (the engine's own are titled "JavaScript - " and the page's address), modal to
// the window they belong to, and drawn in the window's theme.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vyk::framework {

// Shows `dialog` over `parent` under `title` and answers the page when the user closes it; the
// page waits until then. Returns whether it was shown (a type it does not know is left to the
// engine).
bool show_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* dialog);

}  // namespace vyk::framework
