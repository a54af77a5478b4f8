#pragma once
// The client settings every archive request shares: the install's time limits and
// redirect limit, 64 KiB reads, and the callbacks that see the head, the body and the
// client's ticks (where a cancel is looked at).
#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "install/install_options.hpp"

namespace orv::install {

struct DownloadCallbacks {
    curl_write_callback on_header;
    curl_write_callback on_body;
    curl_xferinfo_callback on_tick;
    void* data;  // handed to all three
};

// Sets up `c` for one GET of `url`; `error` (CURL_ERROR_SIZE bytes) receives the
// client's description of a failure.
void set_download_options(CURL* c, const std::string& url, const InstallOptions& options, char* error,
                          const DownloadCallbacks& callbacks);

}  // namespace orv::install
