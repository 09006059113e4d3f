#pragma once
// The window's context menu: what a desktop program offers on a right-click. The engine's own
// menu carries a browser's items (Back, Forward, Stop, Reload, open or download a link); a
// reload would drop the signed-in page with everything typed in it. Only the editing items stay:
// in a text field Cut, Copy, Paste and Select All, on selected text Copy; elsewhere no menu.

#include <webkit2/webkit2.h>

namespace vyk::framework {

// Whether an item of this stock action stays in the menu. Separators are not items here: they
// stay only between items that stay.
bool keeps_menu_action(WebKitContextMenuAction action);

// Removes from `menu` every item that does not stay, and the separators left at an edge or next
// to another; returns whether anything is left to show.
bool trim_context_menu(WebKitContextMenu* menu);

}  // namespace vyk::framework
