// What the WebKitGTK engine does for the bridge: page messages in, script out, work on
// the GTK main loop, the yes/no dialog, the system browser and the window drag.
#include <string>

#include "app_identity.hpp"
#include "shell/webkitgtk/main_window.hpp"

namespace orv::gtk {
namespace {

// Carries the callback of one question until the dialog is answered or goes away, whichever is
// first.
struct QuestionState {
    std::function<void(bool)> answered;
    void answer(bool yes) {
        // Empties the member before calling, so the callback runs once: after a Yes it has heard
        // true, and the answer(false) from release_question finds nothing to call.
        if (answered) std::exchange(answered, nullptr)(yes);
    }
};

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    static_cast<QuestionState*>(data)->answer(response == GTK_RESPONSE_YES);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Destroyed with its window before an answer: the page hears "no".
void release_question(gpointer data, GClosure*) {
    auto* state = static_cast<QuestionState*>(data);
    state->answer(false);
    delete state;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& main = *static_cast<MainWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The bridge takes text only, so any other JavaScript value is dropped here.
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    g_free(text);
    main.bridge->on_message(message);
}

}  // namespace

// Gives "window.webkit.messageHandlers.orvHost.postMessage(message)"; the script it is placed in
// must have a variable called message.
std::string MainWindow::post_message_script() const {
    return std::string("window.webkit.messageHandlers.") + kMessageHandler + ".postMessage(message)";
}

void MainWindow::evaluate_script(const std::string& script) {
    // The view is null once the window is destroyed, and late scripts are then dropped.
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Called on the thread that runs the main loop, the work runs at once, before this returns; from
// another thread it is queued.
void MainWindow::run_on_main(std::function<void()> work) {
    auto* owned = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Runs the work once; the notify function below then deletes it.
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void MainWindow::close() {
    // Asks for a close as the frame button does. The pointer is cleared when the window is
    // destroyed, so a later call does nothing.
    if (window) gtk_window_close(window);
}

void MainWindow::ask_yes_no(const std::string& question, std::function<void(bool)> answered) {
    // Without a window there is nothing to ask on, but the caller still hears a "no".
    if (!window) return answered(false);
    GtkWidget* dialog =
        gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
    // The connection owns the state, and release_question frees it on either way out.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_question_response),
                          new QuestionState{std::move(answered)}, release_question, GConnectFlags(0));
    gtk_widget_show(dialog);
}

std::optional<std::string> MainWindow::open_url(const std::string& url) {
    GError* error = nullptr;
    // An empty result means success; otherwise the text says what failed.
    if (gtk_show_uri_on_window(window, url.c_str(), GDK_CURRENT_TIME, &error)) return std::nullopt;
    std::string text = error ? error->message : "cannot open " + url;
    g_clear_error(&error);
    return text;
}

void MainWindow::start_drag() {
    // The move needs the data of a primary press that is still held.
    if (!window || !press.held || press.button != 1) return;
    gtk_window_begin_move_drag(window, static_cast<gint>(press.button), press.rootX, press.rootY, press.time);
    // One press starts one move, even if the release never reaches the view.
    press.held = false;
}

// main.bridge must be set before this call, since page_script is read from it here.
void connect_bridge(MainWindow& main, WebKitUserContentManager* content, bool testHooks) {
    // Connected before the name is registered, so no message can arrive unheard.
    std::string signal = std::string("script-message-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &main);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

    WebKitUserScript* script =
        webkit_user_script_new(main.bridge->page_script(testHooks).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference.
    webkit_user_script_unref(script);
}

}  // namespace orv::gtk
