# orv-launcher.exe: the launcher for 64-bit Windows with its WebView2 window
# (host/src/shell/webview2/), the page compiled in, the icon, manifest and version as
# resources, and WebView2Loader.dll from the SDK beside it. Also
# orv-launcher-with-test-hooks.exe, the same program with the test seams
# (host/src/test_hooks.hpp), which scripts/test-windows.sh runs under Wine, and the
# stand-in WebView2 runtime it runs that program's window against (webview2_standin/).
include(${ORV_ROOT}/cmake/webview2_sdk.cmake)
if(NOT ORV_WEBVIEW2_FOUND)
  message(STATUS "WebView2 SDK not restored (scripts/install-deps.sh): orv-launcher.exe is not built")
  return()
endif()

set(ORV_SERVER_URL "http://127.0.0.1:3000" CACHE STRING "Backend base URL the page starts with")
set(ORV_FONT_URL "" CACHE STRING "Web-font style sheet URL (empty: no web fonts)")

# The page packer runs on the build machine, so it is built by the build machine's
# compiler as a project of its own.
include(ExternalProject)
set(ORV_NATIVE_TOOLS ${CMAKE_BINARY_DIR}/native-tools)
ExternalProject_Add(orv_native_pack_assets
  SOURCE_DIR ${ORV_SRC}/../tools
  BINARY_DIR ${ORV_NATIVE_TOOLS}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  BUILD_BYPRODUCTS ${ORV_NATIVE_TOOLS}/orv_pack_assets
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

# The page, as host/CMakeLists.txt packs it, but stored as it is: there is no mingw-w64
# build of Brotli's decoder.
set(ORV_FONT_PACKAGES_DIR ${ORV_ROOT}/node_modules/@fontsource)
set(ORV_FONT_ARGS)
set(ORV_FONT_FILES)
foreach(font "nunito:700,800,900" "rubik:400,500,600,700,800")
  string(REPLACE ":" ";" font_parts ${font})
  list(GET font_parts 0 font_id)
  if(NOT EXISTS ${ORV_FONT_PACKAGES_DIR}/${font_id}/metadata.json)
    message(FATAL_ERROR "Font package ${ORV_FONT_PACKAGES_DIR}/${font_id} is missing: run scripts/install-deps.sh (npm ci)")
  endif()
  list(APPEND ORV_FONT_ARGS --font "${ORV_FONT_PACKAGES_DIR}/${font}")
  file(GLOB font_files ${ORV_FONT_PACKAGES_DIR}/${font_id}/files/*-normal.woff2)
  list(APPEND ORV_FONT_FILES ${font_files})
endforeach()
file(GLOB_RECURSE ORV_PAGE_SOURCES CONFIGURE_DEPENDS ${ORV_ROOT}/src/*)
set(ORV_ASSETS_CPP ${CMAKE_BINARY_DIR}/compiled_assets_table.cpp)
add_custom_command(
  OUTPUT ${ORV_ASSETS_CPP}
  COMMAND ${ORV_NATIVE_TOOLS}/orv_pack_assets --stored --src ${ORV_ROOT}/src --page-out ${CMAKE_BINARY_DIR}/page
          --cpp-out ${ORV_ASSETS_CPP}
          --define ORV_SERVER_URL=${ORV_SERVER_URL} --define ORV_FONT_URL=${ORV_FONT_URL}
          --define ORV_PRODUCT_NAME=${ORV_PRODUCT_NAME} --define ORV_VERSION=${ORV_LAUNCHER_VERSION}
          ${ORV_FONT_ARGS} --font-subsets latin,cyrillic
  DEPENDS orv_native_pack_assets ${ORV_PAGE_SOURCES} ${ORV_FONT_FILES}
  COMMENT "Packing page assets"
  VERBATIM)

# Resources: icon, manifest, version.
set(ORV_ICON_ICO ${ORV_SRC}/../icons/icon.ico)
set(ORV_MANIFEST ${CMAKE_BINARY_DIR}/orv-launcher.manifest)
string(REPLACE "." "," ORV_VERSION_COMMAS ${ORV_LAUNCHER_VERSION})
configure_file(${ORV_ROOT}/packaging/windows/orv-launcher.manifest.in ${ORV_MANIFEST} @ONLY)
configure_file(${ORV_ROOT}/packaging/windows/orv-launcher.rc.in ${CMAKE_BINARY_DIR}/orv-launcher.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/orv-launcher.rc PROPERTIES OBJECT_DEPENDS "${ORV_ICON_ICO};${ORV_MANIFEST}")

# The program once; the two executables differ only in the test seams linked to them.
# The page and its request handler are a part of their own, which the tests also link.
file(GLOB ORV_WEBVIEW2_SOURCES CONFIGURE_DEPENDS ${ORV_SRC}/shell/webview2/*.cpp)
set(ORV_WEBVIEW2_PAGE_SOURCES ${ORV_SRC}/shell/webview2/asset_requests.cpp)
list(REMOVE_ITEM ORV_WEBVIEW2_SOURCES ${ORV_WEBVIEW2_PAGE_SOURCES})
add_library(orv_launcher_page OBJECT
  ${ORV_WEBVIEW2_PAGE_SOURCES} ${ORV_SRC}/shell/compiled_assets.cpp ${ORV_ASSETS_CPP})
add_library(orv_launcher_program OBJECT ${ORV_SRC}/main.cpp ${ORV_WEBVIEW2_SOURCES})
foreach(part orv_launcher_page orv_launcher_program)
  target_include_directories(${part} PRIVATE ${ORV_SRC})
  target_include_directories(${part} SYSTEM PRIVATE ${ORV_WEBVIEW2_INCLUDE_DIRS} ${CMAKE_BINARY_DIR}/host-headers)
  target_compile_definitions(${part} PRIVATE ORV_ASSETS_STORED=1 UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  orv_add_identity_definitions(${part})
  target_compile_options(${part} PRIVATE -Wall -Wextra)
endforeach()

add_library(orv_windows_test_hooks STATIC ${ORV_SRC}/test_hooks.cpp)
target_include_directories(orv_windows_test_hooks PRIVATE ${ORV_SRC})
target_compile_definitions(orv_windows_test_hooks PRIVATE ORV_TEST_HOOKS=1 ORV_COMPILED_SERVER_URL="${ORV_SERVER_URL}")

# user32: the window; shlwapi: memory streams for the page's files.
foreach(variant orv-launcher orv-launcher-with-test-hooks)
  add_executable(${variant} WIN32 $<TARGET_OBJECTS:orv_launcher_program> $<TARGET_OBJECTS:orv_launcher_page>
    ${CMAKE_BINARY_DIR}/orv-launcher.rc)
  if(variant STREQUAL orv-launcher)
    set(hooks orv_windows_no_test_hooks)
  else()
    set(hooks orv_windows_test_hooks)
  endif()
  target_link_libraries(${variant} PRIVATE orv_windows_core ${hooks} user32 shlwapi)
  # No symbol table: the program ships as it is built.
  target_link_options(${variant} PRIVATE -s)
  # The loader is loaded from the program's folder by its full path.
  add_custom_command(TARGET ${variant} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ORV_WEBVIEW2_LOADER_DLL} $<TARGET_FILE_DIR:${variant}>/WebView2Loader.dll)
endforeach()

# The engine's parts that run without a runtime: the page as the web view is served it.
file(GLOB ORV_WEBVIEW2_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/webview2/*_test.cpp)
add_executable(orv_webview2_tests ${ORV_WEBVIEW2_TESTS} $<TARGET_OBJECTS:orv_launcher_page>)
target_include_directories(orv_webview2_tests PRIVATE ${ORV_SRC})
target_include_directories(orv_webview2_tests SYSTEM PRIVATE ${ORV_WEBVIEW2_INCLUDE_DIRS})
target_compile_definitions(orv_webview2_tests PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(orv_webview2_tests PRIVATE orv_windows_core orv_windows_no_test_hooks gtest_main shlwapi)
include(${CMAKE_CURRENT_LIST_DIR}/webview2_standin/standin.cmake)
