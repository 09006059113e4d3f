#include "framework/script_dialog.hpp"

namespace vyk::framework {

namespace {

struct Shown {
    WebKitScriptDialog* script;
    GtkWidget* entry;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    const bool accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(shown->script)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(shown->script, accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // A prompt left by Cancel or Escape answers null, as the engine's own does.
            webkit_script_dialog_prompt_set_text(
                shown->script, accepted ? gtk_entry_get_text(GTK_ENTRY(shown->entry)) : nullptr);
            break;
        default:
            break;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// When the dialog goes, answered or with its window: the page stops waiting.
void release(gpointer data, GClosure*) {
    auto* shown = static_cast<Shown*>(data);
    webkit_script_dialog_close(shown->script);
    webkit_script_dialog_unref(shown->script);
    delete shown;
}

}  // namespace

bool show_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* script) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
        type != WEBKIT_SCRIPT_DIALOG_PROMPT && type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        return false;
    }
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    // The message is the page's text, never markup.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(script));
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    GtkWidget* cancel = nullptr;
    if (!alert) {
        cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    }
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    // A question answered by OK cannot say what OK does: as in GNOME's own questions, a stray
    // Enter never confirms it, and Cancel is the default. A prompt asks for a text, which Enter
    // gives.
    const bool question =
        type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    question ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);

    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_container_add(GTK_CONTAINER(area), entry);
        gtk_widget_show(entry);
    }
    auto* shown = new Shown{webkit_script_dialog_ref(script), entry};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), shown, release,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
    // Escape cancels each of them.
    gtk_widget_grab_focus(entry ? entry : (question ? cancel : ok));
    return true;
}

}  // namespace vyk::framework
