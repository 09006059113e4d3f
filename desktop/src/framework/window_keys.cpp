#include "framework/window_keys.hpp"

namespace vyk::framework {

namespace {

// Closing goes the way of the window's own close button, so the program ends as it does then.
void close_window(GSimpleAction*, GVariant*, gpointer data) {
    gtk_window_close(GTK_WINDOW(data));
}

void quit(GSimpleAction*, GVariant*, gpointer data) {
    // A copy: each window leaves the application's list as it goes.
    GList* windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(data)));
    for (GList* item = windows; item != nullptr; item = item->next) {
        gtk_window_close(GTK_WINDOW(item->data));
    }
    g_list_free(windows);
}

}  // namespace

void add_window_keys(GtkApplication* application, GtkApplicationWindow* window) {
    const GActionEntry window_actions[] = {{"close", close_window, nullptr, nullptr, nullptr, {}}};
    g_action_map_add_action_entries(G_ACTION_MAP(window), window_actions,
                                    G_N_ELEMENTS(window_actions), window);
    if (g_action_map_lookup_action(G_ACTION_MAP(application), "quit") == nullptr) {
        const GActionEntry application_actions[] = {{"quit", quit, nullptr, nullptr, nullptr, {}}};
        g_action_map_add_action_entries(G_ACTION_MAP(application), application_actions,
                                        G_N_ELEMENTS(application_actions), application);
    }
    const char* close_keys[] = {"<Primary>w", nullptr};
    const char* quit_keys[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(application, "win.close", close_keys);
    gtk_application_set_accels_for_action(application, "app.quit", quit_keys);
}

}  // namespace vyk::framework
