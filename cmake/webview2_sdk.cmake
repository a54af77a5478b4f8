# The WebView2 SDK for the mingw-w64 build of the window, as scripts/install-deps.sh
# restores it from NuGet (build-deps/nuget, not in git). Sets ORV_WEBVIEW2_FOUND,
# ORV_WEBVIEW2_INCLUDE_DIRS (the SDK's headers and ours beside them) and
# ORV_WEBVIEW2_LOADER_DLL.
set(ORV_WEBVIEW2_VERSION 1.0.2903.40)
set(ORV_WEBVIEW2_NATIVE
  ${ORV_ROOT}/build-deps/nuget/microsoft.web.webview2/${ORV_WEBVIEW2_VERSION}/build/native)
set(ORV_WEBVIEW2_LOADER_DLL ${ORV_WEBVIEW2_NATIVE}/x64/WebView2Loader.dll)
set(ORV_WEBVIEW2_FOUND FALSE)
if(NOT EXISTS ${ORV_WEBVIEW2_NATIVE}/include/WebView2.h OR NOT EXISTS ${ORV_WEBVIEW2_LOADER_DLL})
  return()
endif()
set(ORV_WEBVIEW2_FOUND TRUE)

set(generated ${CMAKE_BINARY_DIR}/webview2-include)
file(MAKE_DIRECTORY ${generated})
# WebView2.h includes "EventToken.h"; mingw-w64 spells it eventtoken.h.
file(CONFIGURE OUTPUT ${generated}/EventToken.h CONTENT "#include <eventtoken.h>\n")

# mingw's __uuidof needs each interface's GUID declared with __CRT_UUID_DECL, which
# the SDK's header (written for MSVC's __declspec(uuid)) does not do. The GUIDs are
# read from its MIDL_INTERFACE lines.
file(READ ${ORV_WEBVIEW2_NATIVE}/include/WebView2.h sdk_header)
string(REGEX MATCHALL "MIDL_INTERFACE\\(\"[0-9a-fA-F-]+\"\\)[ \t\r\n]+[A-Za-z0-9_]+" interfaces "${sdk_header}")
set(decls "// Generated from the WebView2 SDK's WebView2.h by cmake/webview2_sdk.cmake.\n#pragma once\n#include \"WebView2.h\"\n")
foreach(entry ${interfaces})
  string(REGEX REPLACE "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)[ \t\r\n]+([A-Za-z0-9_]+)" "\\1;\\2" parts "${entry}")
  list(GET parts 0 guid)
  list(GET parts 1 name)
  string(REGEX REPLACE "^(........)-(....)-(....)-(....)-(............)$" "0x\\1, 0x\\2, 0x\\3, \\4\\5" head "${guid}")
  # The last eight bytes one by one: "0011...": "0x00, 0x11, ...".
  string(REGEX REPLACE "^(.*, )([0-9a-fA-F]+)$" "\\2" tail "${head}")
  string(REGEX REPLACE "^(.*, )([0-9a-fA-F]+)$" "\\1" head "${head}")
  string(REGEX REPLACE "(..)" "0x\\1, " tail "${tail}")
  string(REGEX REPLACE ", $" "" tail "${tail}")
  set(bytes "${head}${tail}")
  string(APPEND decls "__CRT_UUID_DECL(${name}, ${bytes})\n")
endforeach()
file(CONFIGURE OUTPUT ${generated}/webview2_uuids.h CONTENT "${decls}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORV_WEBVIEW2_NATIVE}/include/WebView2.h)
set(ORV_WEBVIEW2_INCLUDE_DIRS ${ORV_WEBVIEW2_NATIVE}/include ${generated})
