#include "framework/context_menu.hpp"

namespace vyk::framework {

bool keeps_menu_action(WebKitContextMenuAction action) {
    switch (action) {
        // Editing the text of a field, and copying a selection.
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        // Typing: input methods, Unicode control characters, emoji.
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        // The spelling checker's proposals for a field's word.
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return true;
        default:
            // Navigation, links, images, media, frames, the inspector and anything new: a
            // browser's.
            return false;
    }
}

bool trim_context_menu(WebKitContextMenu* menu) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool after_item = false;
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* node = items; node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (webkit_context_menu_item_is_separator(item)) {
            // Kept only when an item that stays follows it; a second one in a row goes at once.
            if (!after_item || pending_separator) {
                webkit_context_menu_remove(menu, item);
            } else {
                pending_separator = item;
            }
            continue;
        }
        if (!keeps_menu_action(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        after_item = true;
        pending_separator = nullptr;
    }
    if (pending_separator) {
        webkit_context_menu_remove(menu, pending_separator);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace vyk::framework
