/*
 * Fetches one URL into a file with a blocking libcurl transfer. download_archive sets up the
 * handle and hands the same Transfer to both callbacks: on_header waits for the final response,
 * checks its status and creates the file, then on_body writes each block and reports progress. A
 * callback that gives up stores its message in stop_reason and returns 0, which makes
 * curl_easy_perform fail. download_archive then prefers that message to libcurl's own.
 */
#include "install/archive_download.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "install/http_reason.hpp"
#include "install/output_file.hpp"
#include "platform/platform.hpp"

namespace orv::install {
namespace {

constexpr long kReadSize = 65536;

struct Transfer {
    Transfer(CURL* c, const std::string& u, const std::filesystem::path& p, const std::function<void(int)>& f)
        : curl(c), url(u), path(p), on_progress(f) {}

    CURL* curl;
    // The references are borrowed from download_archive's arguments, so a Transfer must not
    // outlive that call.
    const std::string& url;
    const std::filesystem::path& path;
    const std::function<void(int)>& on_progress;

    // Set while the headers of one response arrive.
    bool location_seen = false;
    // Set once the final response's headers are in.
    bool body_started = false;
    // 0 stands for an unknown size, for which download_percent answers 50.
    std::uint64_t total = 0;
    std::uint64_t downloaded = 0;
    OutputFile file;
    bool file_created = false;
    // Why a callback stopped the transfer.
    std::optional<std::string> stop_reason;
    // Set by a failed write, not by a connection lost midway, which leaves the partial file in
    // place.
    bool remove_file = false;
};

// The header data is not null-terminated, so the length is compared before any byte is read.
bool starts_with_nocase(const char* data, std::size_t size, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (size < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(data[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// Sees every header line of every response; at the end of the final response's
// headers checks the status and creates the file.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    if (starts_with_nocase(data, len, "HTTP/")) {
        // A status line opens a new response, so a Location seen in an earlier redirect must not
        // count for this one.
        t.location_seen = false;
        return len;
    }
    if (starts_with_nocase(data, len, "location:")) t.location_seen = true;
    // The empty line ends a response's headers; until it arrives there is nothing to decide.
    const bool blank = (len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n');
    if (!blank) return len;

    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code / 100 == 1) return len;                    // interim answer
    // A 302 with a Location returns here and the next response is awaited; a 304 without one falls
    // through and is reported as an HTTP error.
    if (code / 100 == 3 && t.location_seen) return len;  // the client follows it

    if (code < 200 || code > 299) {
        t.stop_reason = "HTTP " + std::to_string(code) + " " + http_reason_phrase(code) + ": " + t.url;
        // Any count other than len makes libcurl abort the transfer.
        return 0;
    }
    // libcurl gives -1 when the server sent no length, which becomes a total of 0.
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    // Created only after a 2xx answer, so a refused request leaves a file already at this path
    // untouched.
    if (int err = t.file.create(t.path)) {
        t.stop_reason = "Не удалось создать файл: " + platform::system_error_text(err);
        return 0;
    }
    t.file_created = true;
    t.body_started = true;
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    if (!t.file_created) return 0;  // cannot happen: headers come first
    // A WriteFailure is turned into a message here because it must not unwind through libcurl's C
    // code.
    try {
        t.file.write(reinterpret_cast<const std::uint8_t*>(data), len);
    } catch (const WriteFailure& failure) {
        t.stop_reason = "Не удалось записать файл: " + platform::system_error_text(failure.code);
        t.remove_file = true;
        return 0;
    }
    t.downloaded += len;
    t.on_progress(download_percent(t.downloaded, t.total));
    return len;
}

std::string client_error(CURLcode rc, const char* buffer) {
    // libcurl does not fill the buffer for every error, hence the general text for the code as a
    // fallback.
    return buffer[0] ? std::string(buffer) : std::string(curl_easy_strerror(rc));
}

}  // namespace

int download_percent(std::uint64_t downloaded, std::uint64_t total) {
    // Also keeps the division below from dividing by zero.
    if (total == 0) return 50;
    // 50 of 200 bytes gives 25; 200 of 200 gives 100, which is capped to 99, as is a body longer
    // than announced.
    return static_cast<int>(std::min<std::uint64_t>(downloaded * 100 / total, 99));
}

std::optional<std::string> download_archive(const std::string& url, const std::filesystem::path& file,
                                            const DownloadLimits& limits,
                                            const std::function<void(int)>& on_progress) {
    // Runs once per process, even with several threads arriving together; a failure is kept and
    // returned to every later call.
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK) return std::string(curl_easy_strerror(global_init));
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::string("failed to initialise the HTTP client");

    Transfer t(curl.get(), url, file, on_progress);
    // Starts empty so that client_error can tell whether libcurl wrote anything, and must stay
    // alive while the handle uses it.
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.wait.count()));
    // No byte for `wait` seconds, before the answer or within the body, ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.wait.count()));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReadSize);
    // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    // Blocks until the transfer ends; both callbacks run inside this call.
    const CURLcode rc = curl_easy_perform(c);
    // Closed before any result is examined, so the removals below act on a closed file. The error
    // matters only if the transfer itself succeeded.
    const int close_error = t.file.close();

    // Comes before the rc check, since rc would only say that a callback refused the data.
    if (t.stop_reason) {
        if (t.remove_file) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
        return t.stop_reason;
    }
    if (rc != CURLE_OK) {
        if (t.body_started) return "Ошибка скачивания: " + client_error(rc, error);
        return "Ошибка соединения: " + client_error(rc, error);
    }
    if (!t.body_started) {
        // A finished transfer always passes the final headers; guard anyway.
        return std::string("Ошибка соединения: no answer");
    }
    if (close_error) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return "Не удалось записать файл: " + platform::system_error_text(close_error);
    }
    return std::nullopt;
}

}  // namespace orv::install
