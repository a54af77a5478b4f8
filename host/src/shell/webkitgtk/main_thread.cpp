#include "shell/webkitgtk/main_thread.hpp"

#include <glib.h>

namespace orv::gtk {

void run_on_main(std::function<void()> work) {
    auto* owned = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace orv::gtk
