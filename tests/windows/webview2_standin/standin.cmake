# The stand-in WebView2 runtime that tests/windows/window_standin_test.sh puts beside
# orv-launcher-with-test-hooks.exe: a DLL named WebView2Loader.dll with the loader's
# two entry points the program takes, and the environment, controller and web view
# behind them, which record what the program asks and play the page's part.
# Included from launcher.cmake once the SDK has been found.

# Each interface the stand-in implements gets a base class that has every method of
# it answer E_NOTIMPL, generated from the C++ declarations in the SDK's WebView2.h, so
# that the stand-in overrides only what it plays and still fills the whole table.
set(standin_interfaces
  ICoreWebView2Environment ICoreWebView2Controller ICoreWebView2 ICoreWebView2Settings
  ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
  ICoreWebView2WebMessageReceivedEventArgs ICoreWebView2NavigationStartingEventArgs)
file(READ ${ORV_WEBVIEW2_NATIVE}/include/WebView2.h sdk_header)
# No semicolons (CMake's list separator) and no comments in what the regular
# expressions below see.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" sdk_header "${sdk_header}")
string(REGEX REPLACE "/\\*[^*]*\\*/" "" sdk_header "${sdk_header}")
set(space "[ \t\r\n]")
set(bases "// Generated from the WebView2 SDK's WebView2.h by tests/windows/webview2_standin/standin.cmake.
#pragma once
#include \"webview2_uuids.h\"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored \"-Wunused-parameter\"
namespace orv::standin {
")
foreach(interface ${standin_interfaces})
  string(REGEX MATCH "MIDL_INTERFACE\\(\"[0-9a-fA-F-]+\"\\)${space}+${interface} : public [A-Za-z0-9_]+${space}+{[^}]*}"
    block "${sdk_header}")
  if(NOT block)
    message(FATAL_ERROR "WebView2.h declares no interface ${interface}")
  endif()
  string(REGEX MATCHALL "virtual${space}+HRESULT${space}+STDMETHODCALLTYPE${space}+[A-Za-z0-9_]+\\([^)]*\\)${space}*=${space}*0"
    methods "${block}")
  string(APPEND bases "\nclass NotImplemented${interface} : public ${interface} {\npublic:\n")
  foreach(method ${methods})
    string(REGEX REPLACE "^virtual${space}+(.*\\))${space}*=${space}*0$" "\\1" method "${method}")
    string(REGEX REPLACE "${space}+" " " method "${method}")
    string(REPLACE "( " "(" method "${method}")
    string(APPEND bases "    ${method} override { return E_NOTIMPL; }\n")
  endforeach()
  string(APPEND bases "};\n")
endforeach()
string(APPEND bases "\n}  // namespace orv::standin\n#pragma GCC diagnostic pop\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/webview2-standin-include/not_implemented.h CONTENT "${bases}")

set(standin_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(orv_webview2_standin SHARED
  ${standin_dir}/loader_exports.cpp ${standin_dir}/runtime_objects.cpp ${standin_dir}/page_player.cpp
  ${standin_dir}/standin_log.cpp ${standin_dir}/WebView2Loader.def)
set_target_properties(orv_webview2_standin PROPERTIES
  OUTPUT_NAME WebView2Loader PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-standin)
target_include_directories(orv_webview2_standin SYSTEM PRIVATE
  ${ORV_WEBVIEW2_INCLUDE_DIRS} ${CMAKE_BINARY_DIR}/webview2-standin-include)
target_compile_definitions(orv_webview2_standin PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_compile_options(orv_webview2_standin PRIVATE -Wall -Wextra)
# Self-contained like the program: no MinGW runtime DLLs beside it.
target_link_options(orv_webview2_standin PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(orv_webview2_standin PRIVATE ole32 user32)
