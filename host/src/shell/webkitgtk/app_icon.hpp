#pragma once
// The application icon compiled into the executable (host/icons/icon.png).
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace orv::gtk {

// A new reference, or null if the image cannot be read.
GdkPixbuf* load_app_icon();

}  // namespace orv::gtk
