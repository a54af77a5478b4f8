#pragma once
// The launcher's identity, fixed at build time.

namespace orv {

inline constexpr const char* kProductName = "Orv Launcher";
inline constexpr const char* kProductVersion = ORV_VERSION;
// Names the per-user data folder and the web view's storage.
inline constexpr const char* kAppIdentifier = "dud.edodiroridu.duz";

}  // namespace orv
