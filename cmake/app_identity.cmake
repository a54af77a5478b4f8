# The launcher's name, identifier and version: one place for the host, the page, the
# reference backend, the packages and the Windows test build (tests/windows), which is
# a CMake project of its own.
set(ORV_LAUNCHER_VERSION 1.0.0)
set(ORV_PRODUCT_NAME "Orv Launcher" CACHE STRING "Name of the launcher")
set(ORV_APP_IDENTIFIER "dud.edodiroridu.duz" CACHE STRING "Identifier naming the per-user data folder")
set(ORV_PUBLISHER "Orv Launcher" CACHE STRING "Publisher named by the packages and the Windows installer")

# Gives `target` the identity as compile definitions (see host/src/app_identity.hpp).
function(orv_add_identity_definitions target)
  string(REPLACE "." ";" parts ${ORV_LAUNCHER_VERSION})
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 patch)
  target_compile_definitions(${target} PUBLIC
    ORV_PRODUCT_NAME="${ORV_PRODUCT_NAME}" ORV_APP_IDENTIFIER="${ORV_APP_IDENTIFIER}"
    ORV_VERSION_MAJOR=${major} ORV_VERSION_MINOR=${minor} ORV_VERSION_PATCH=${patch})
endfunction()
