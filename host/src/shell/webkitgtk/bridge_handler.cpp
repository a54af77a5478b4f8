// The native end of hostBridge: answers the page's messages (see bridge_script.hpp).
#include <string>

#include "app_identity.hpp"
#include "shell/bridge_script.hpp"
#include "shell/webkitgtk/main_thread.hpp"
#include "shell/webkitgtk/main_window.hpp"

namespace orv::gtk {
namespace {

// Holds a pending reply and the script context its answer is created in.
struct PendingReply {
    // An own reference, so the reply stays usable after the signal handler that delivered it has
    // returned.
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // Refs both objects, because a command or a dialog answers long after on_message is done. The
    // context comes from the message itself, so the answer is created where the question was
    // asked.
    PendingReply(WebKitScriptMessageReply* r, JSCValue* message)
        : reply(webkit_script_message_reply_ref(r)),
          context(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    // A copy would drop the same two references twice, so holders share one object through
    // shared_ptr instead.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Main thread only.
    void answer(const CommandResult& result) {
        // The page receives the result as a JavaScript string holding the text from bridge_reply,
        // not as an object.
        std::string text = bridge_reply(result);
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

// Only the Yes button counts as yes; No, Escape or closing the dialog gives another response id
// and so answers false.
void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
    auto& pending = *static_cast<std::shared_ptr<PendingReply>*>(data);
    if (pending) pending->answer(CommandResult::success(response == GTK_RESPONSE_YES));
    // Emptied before the dialog is destroyed: destroying it drops the signal connection, and
    // release_confirm would otherwise answer the same reply a second time.
    pending.reset();
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Destroyed with its window before an answer: the page hears "no".
void release_confirm(gpointer data, GClosure*) {
    auto* pending = static_cast<std::shared_ptr<PendingReply>*>(data);
    // Null here means on_confirm_response has already answered, and only the holder is left to
    // delete.
    if (*pending) (*pending)->answer(CommandResult::success(false));
    delete pending;
}

// Answers at once, without a dialog, when a preset is there. Otherwise it returns while the dialog
// is still open, and the answer comes later from one of the two callbacks above.
void ask_confirm(MainWindow& main, const std::string& text, std::shared_ptr<PendingReply> pending) {
    if (main.presetConfirm) {
        pending->answer(CommandResult::success(*main.presetConfirm));
        return;
    }
    // The text goes in as an argument of "%s", so a percent sign in it is shown and not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(main.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
    // A signal carries one raw pointer, so the shared_ptr itself is put on the heap. The
    // connection owns it, and release_confirm deletes it when the connection goes.
    auto* held = new std::shared_ptr<PendingReply>(std::move(pending));
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_confirm_response), held, release_confirm,
                          GConnectFlags(0));
    gtk_widget_show(dialog);
}

CommandResult open_external(MainWindow& main, const std::string& url) {
    // Only web addresses: the URL may come from the backend, and a file: or custom
    // scheme handed to the desktop would open or start local programs.
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    // g_uri_parse_scheme gives null for text without a scheme. That becomes an empty string, which
    // the check below refuses like any other scheme.
    std::string lower = scheme ? scheme : "";
    g_free(scheme);
    for (char& c : lower) c = g_ascii_tolower(c);
    if (lower != "http" && lower != "https")
        return CommandResult::failure("only http and https addresses can be opened: " + url);
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(main.window, url.c_str(), GDK_CURRENT_TIME, &error)) {
        std::string text = error ? error->message : "cannot open " + url;
        g_clear_error(&error);
        return CommandResult::failure(text);
    }
    return CommandResult::success();
}

void begin_drag(MainWindow& main) {
    // GTK needs the button, position and time of a real press to start a move, so a drag message
    // without a held primary button does nothing.
    if (!main.window || !main.press.held || main.press.button != 1) return;
    gtk_window_begin_move_drag(main.window, static_cast<gint>(main.press.button), main.press.rootX,
                               main.press.rootY, main.press.time);
    // The window manager takes over the pointer during the move, so the view may not see the
    // release. Clearing the flag keeps a later drag message from reusing this press.
    main.press.held = false;
}

// Picks the action by the "kind" of the message. Invoke and confirm pass pending on to be answered
// later; the other kinds answer before returning.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& main = *static_cast<MainWindow*>(data);
    auto pending = std::make_shared<PendingReply>(reply, message);
    nlohmann::json msg;
    if (jsc_value_is_string(message)) {
        gchar* text = jsc_value_to_string(message);
        // With exceptions off, bad JSON yields a discarded value that is not an object. Its kind
        // is then empty and it ends in the "unknown bridge message" branch, as does a message that
        // is not a string.
        msg = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
    }
    const std::string kind = msg.is_object() ? msg.value("kind", "") : "";

    if (kind == "invoke" && msg.contains("command") && msg["command"].is_string()) {
        // A command sent without args gets an empty object rather than null.
        nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::object();
        // The callback holds its own share of pending, which keeps the reply alive until the
        // command has finished.
        main.commands->submit(msg["command"].get<std::string>(), std::move(args),
                              [pending](CommandResult result) mutable {
                                  // The reply is answered and released on the main thread.
                                  run_on_main([p = std::move(pending), r = std::move(result)] {
                                      p->answer(r);
                                  });
                              });
    } else if (kind == "confirm") {
        ask_confirm(main, msg.value("text", ""), pending);
    } else if (kind == "openExternal") {
        pending->answer(open_external(main, msg.value("url", "")));
    } else if (kind == "drag") {
        begin_drag(main);
        pending->answer(CommandResult::success());
    } else if (kind == "ready") {
        main.events->set_page_ready(true);
        pending->answer(CommandResult::success());
#ifdef ORV_TEST_HOOKS
    } else if (kind == "presetConfirm") {
        // A missing answer reads as null, which is not a boolean and so clears the preset; the
        // dialog is then shown again.
        const auto& answer = msg["answer"];
        if (answer.is_boolean()) main.presetConfirm = answer.get<bool>();
        else main.presetConfirm.reset();
        pending->answer(CommandResult::success());
#endif
    } else {
        pending->answer(CommandResult::failure("unknown bridge message"));
    }
    // Tells WebKit that the reply is taken care of, even where the answer is still to come.
    return TRUE;
}

}  // namespace

void connect_bridge(MainWindow& main, WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                           nullptr);
    // The part after "::" limits the handler to messages sent under this one name.
    std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &main);

    // Injected at document start, so the bridge exists before the page's own scripts run, and in
    // the top frame only, so embedded frames do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(
#ifdef ORV_TEST_HOOKS
                                   true
#else
                                   false
#endif
                                   ).c_str(),
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace orv::gtk
