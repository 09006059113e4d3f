#pragma once
// The keys every GNOME program's window answers: Ctrl+W closes the window and Ctrl+Q quits the
// program. They are the application's accelerators, so the window takes them before the page
// does, also while a text field of the page has the focus.

#include <gtk/gtk.h>

namespace vyk::framework {

// Gives `window` (a window of `application`) its "close" action and `application` its "quit"
// action, and binds both to their keys.
void add_window_keys(GtkApplication* application, GtkApplicationWindow* window);

}  // namespace vyk::framework
