#pragma once
// The launcher's identity. The build gives it (CMake: project() VERSION,
// ORV_PRODUCT_NAME, ORV_APP_IDENTIFIER), so the host, the page and the reference
// backend all use the same values.

namespace orv {

inline constexpr const char* kProductName = ORV_PRODUCT_NAME;
inline constexpr int kVersionMajor = ORV_VERSION_MAJOR;
inline constexpr int kVersionMinor = ORV_VERSION_MINOR;
inline constexpr int kVersionPatch = ORV_VERSION_PATCH;
// Names the per-user data folder and the web view's storage.
inline constexpr const char* kAppIdentifier = ORV_APP_IDENTIFIER;

}  // namespace orv
