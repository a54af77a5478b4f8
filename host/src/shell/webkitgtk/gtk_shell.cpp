// The WebKitGTK shell: the "main" window, its web view and the event loop.
#include <filesystem>
#include <string>

#include "app_identity.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"
#include "shell/webkitgtk/app_icon.hpp"
#include "shell/webkitgtk/asset_scheme.hpp"
#include "shell/webkitgtk/main_window.hpp"
#include "test_hooks.hpp"

namespace orv {
namespace {

constexpr int kInnerWidth = 960;
constexpr int kInnerHeight = 640;

WebKitWebsiteDataManager* make_data_manager() {
    // The page's local storage lives in the per-user data folder named by the identifier.
    std::filesystem::path data =
        platform::roaming_data_dir().value_or(platform::temp_dir()) / kAppIdentifier / "webview";
    std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / kAppIdentifier;
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no context menu outside test builds
}

// Remembers the primary-button press so that a press on a drag region can move the window.
gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto& main = *static_cast<gtk::MainWindow*>(data);
    if (e->type == GDK_BUTTON_PRESS)
        main.press = {e->button, static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time, true};
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<gtk::MainWindow*>(data)->press.held = false;
    return FALSE;
}

// A new document holds events until it has loaded and defined its listeners.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<gtk::MainWindow*>(data)->bridge->on_page_loading();
}

// window.close() from the page or from WebDriver closes the window like its frame button.
void on_view_close(WebKitWebView*, gpointer data) { static_cast<gtk::MainWindow*>(data)->close(); }

// The desktop gave the window the focus, or took it away.
void on_window_active(GObject* window, GParamSpec*, gpointer data) {
    static_cast<gtk::MainWindow*>(data)->active = gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto& main = *static_cast<gtk::MainWindow*>(data);
    main.active = false;
    main.window = nullptr;
    main.view = nullptr;
    gtk_main_quit();
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<gtk::MainWindow*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kProductName);
    webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
    webkit_feature_list_unref(features);
}

WebKitWebView* make_web_view(gtk::MainWindow& main, WebKitWebContext* context, bool automation) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, test_hooks::enabled() ? TRUE : FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // The page is one small window of flat layers, which the engine paints well enough
    // without the GPU. Its composited mode, entered on demand when a dialog or pop-up
    // animates, was seen to stop producing frames on a machine without a GPU: the
    // install dialog stayed invisible at the first frame of its fade-in, and
    // requestAnimationFrame went silent, until some later input woke it up.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page's own scheme counts as a secure origin, yet the page must reach plain-HTTP
    // backends, images and font style sheets on any origin as they are.
    set_feature(settings, "AllowRunningOfInsecureContent", true);
    set_feature(settings, "AllowDisplayOfInsecureContent", true);
    set_feature(settings, "UpgradeMixedContent", false);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    gtk::connect_bridge(main, content, test_hooks::enabled());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    if (!test_hooks::enabled()) g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &main);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &main);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &main);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &main);
    return view;
}

void allow_automation(gtk::MainWindow& main, WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &main);
}

}  // namespace

void run_shell(ShellOptions& options) {
    // No arguments reach GTK: the launcher has no command-line options of its own.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        throw ShellStartError(display && *display ? std::string("cannot open display ") + display
                                                  : "no display available (DISPLAY is not set)");
    }
    g_set_prgname(kAppIdentifier);
    g_set_application_name(kProductName);

    // Leaked on purpose: when the window closes the process exits at once, whatever
    // command is still running.
    auto* main = new gtk::MainWindow();
    options.context.window = main;
    main->bridge = std::make_unique<BridgeHost>(*main, options.commands, options.context, options.events);

    WebKitWebsiteDataManager* data = make_data_manager();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    gtk::register_asset_scheme(context);
    // Only a test build is ever asked (test_hooks::automation_requested).
    if (options.automation) allow_automation(*main, context);

    main->view = make_web_view(*main, context, options.automation);
    gtk_widget_set_size_request(GTK_WIDGET(main->view), kInnerWidth, kInnerHeight);

    main->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(main->window, kProductName);
    gtk_window_set_resizable(main->window, FALSE);
    gtk_window_set_position(main->window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = gtk::load_app_icon()) {
        gtk_window_set_icon(main->window, icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(main->window), GTK_WIDGET(main->view));
    g_signal_connect(main->window, "destroy", G_CALLBACK(on_window_destroy), main);
    g_signal_connect(main->window, "notify::is-active", G_CALLBACK(on_window_active), main);

    webkit_web_view_load_uri(main->view, gtk::kStartUri);
    gtk_widget_show_all(GTK_WIDGET(main->window));
    gtk_window_present(main->window);
    gtk_widget_grab_focus(GTK_WIDGET(main->view));

    if (options.setup) options.setup();
    gtk_main();
    // The window is destroyed, but the display hears of it only when told: tell it now,
    // so that the window leaves the screen before the process finishes what it still
    // writes (main() lets the last token writes finish).
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

}  // namespace orv
