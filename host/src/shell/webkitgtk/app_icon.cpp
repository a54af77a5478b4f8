/*
 * Decodes the embedded PNG through a pixbuf loader, which must be closed successfully before its
 * image is taken.
 */
#include "shell/webkitgtk/app_icon.hpp"

#include <cstddef>

// Generated at configure time from host/icons/icon.png.
extern const unsigned char orv_icon_png[];
extern const std::size_t orv_icon_png_size;

namespace orv::gtk {

GdkPixbuf* load_app_icon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, orv_icon_png, orv_icon_png_size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the image, so without this extra reference the unref below could free it
        // before the caller gets it.
        if (icon) g_object_ref(icon);
    }
    g_object_unref(loader);
    return icon;
}

}  // namespace orv::gtk
