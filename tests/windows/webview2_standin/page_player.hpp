#pragma once
// The page's part, played by the stand-in once the program navigates, as the runtime
// and the compiled page would: the navigation starts, the document and the first
// script it names are asked for through the program's request handler, and an address
// the page does not have; then the bridge script's messages are posted ("ready", then
// a few calls) and the program's answers and events are read from the scripts it
// evaluates. Once every call is answered and the event is in, the page asks for
// close_window.
#include <string>

#include "runtime_objects.hpp"

namespace orv::standin {

void play_page(ComPtr<View> view, std::wstring uri);

// A script the program evaluated in the page (environment's thread).
void page_evaluated(View& view, const std::wstring& script);

}  // namespace orv::standin
