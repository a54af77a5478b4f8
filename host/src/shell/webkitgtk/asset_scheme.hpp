#pragma once
// The "orv" URI scheme: the page's compiled-in files, by path, query ignored.
#include <webkit2/webkit2.h>

namespace orv::gtk {

inline constexpr const char* kAssetScheme = "orv";
inline constexpr const char* kStartUri = "orv://app/index.html";

void register_asset_scheme(WebKitWebContext* context);

}  // namespace orv::gtk
