/*
 * Puts one archive request's settings on a curl handle without sending anything; curl keeps the
 * `error` and `callbacks.data` pointers, so both must outlive the transfer.
 */
#include "download/download_client.hpp"

namespace orv::install {

void set_download_options(CURL* c, const std::string& url, const InstallOptions& options, char* error,
                          const DownloadCallbacks& callbacks) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.wait.count()));
    // No byte for `wait` seconds, before the answer or within the body, ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.wait.count()));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
    // Stops curl from using signals for its timeouts, which do not mix with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // With redirects followed, this callback also sees the header lines of each redirect answer,
    // before those of the final one.
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, callbacks.on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, callbacks.data);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, callbacks.on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, callbacks.data);
    // Curl leaves the transfer-info callback uncalled while progress is off, so on_tick depends on
    // this.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, callbacks.on_tick);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, callbacks.data);
}

}  // namespace orv::install
