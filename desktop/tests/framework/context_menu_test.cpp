#include <gtest/gtest.h>

#include <vector>

#include "framework/context_menu.hpp"

namespace vyk::framework {
namespace {

TEST(ContextMenu, KeepsOnlyTheEditingActions) {
    struct Case {
        WebKitContextMenuAction action;
        bool kept;
    };
    const Case cases[] = {
        {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, false},
        {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, false},
        {WEBKIT_CONTEXT_MENU_ACTION_STOP, false},
        {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, false},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, false},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, false},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, false},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, false},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, false},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, false},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, false},
        {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, false},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, false},
        {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, false},
        {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, false},
        {WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, false},
        {WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, false},
        {WEBKIT_CONTEXT_MENU_ACTION_CUT, true},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY, true},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE, true},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, true},
        {WEBKIT_CONTEXT_MENU_ACTION_DELETE, true},
        {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, true},
        {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, true},
        {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, true},
        {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, true},
        {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, true},
        {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keeps_menu_action(c.action), c.kept) << "action " << c.action;
    }
}

// A menu built of stock items, and what is left of it: the stock actions, 0 for a separator.
std::vector<int> trimmed(std::initializer_list<WebKitContextMenuAction> actions, bool* left) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : actions) {
        webkit_context_menu_append(menu,
                                   action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                       ? webkit_context_menu_item_new_separator()
                                       : webkit_context_menu_item_new_from_stock_action(action));
    }
    *left = trim_context_menu(menu);
    std::vector<int> kept;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        kept.push_back(
            webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(node->data)));
    }
    g_object_unref(menu);
    return kept;
}

TEST(ContextMenu, ThePageMenuGoesAndAFieldKeepsItsEditingItems) {
    constexpr auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
    bool left = true;
    EXPECT_TRUE(trimmed({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                         WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
                        &left)
                    .empty());
    EXPECT_FALSE(left);

    const auto field = trimmed(
        {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
         WEBKIT_CONTEXT_MENU_ACTION_PASTE, sep, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, sep,
         WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, sep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
        &left);
    EXPECT_TRUE(left);
    EXPECT_EQ(field,
              (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                WEBKIT_CONTEXT_MENU_ACTION_PASTE, sep,
                                WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));

    const auto selection = trimmed(
        {sep, WEBKIT_CONTEXT_MENU_ACTION_COPY, sep,
         WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK},
        &left);
    EXPECT_TRUE(left);
    EXPECT_EQ(selection, std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY});
}

}  // namespace
}  // namespace vyk::framework
