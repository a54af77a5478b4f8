#pragma once
// Hands a piece of work from any thread to the GTK main loop.
#include <functional>

namespace orv::gtk {

void run_on_main(std::function<void()> work);

}  // namespace orv::gtk
