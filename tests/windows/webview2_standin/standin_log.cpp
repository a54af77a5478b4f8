#include "standin_log.hpp"

#include <windows.h>

#include <cstdio>
#include <mutex>

namespace orv::standin {
namespace {

std::mutex mutex;

std::wstring record_path() {
    wchar_t path[4096];
    const DWORD n = GetEnvironmentVariableW(L"ORV_WEBVIEW2_STANDIN_LOG", path, 4096);
    return n > 0 && n < 4096 ? std::wstring(path, n) : std::wstring();
}

void write(const std::wstring& path, const wchar_t* mode, const std::string& bytes) {
    if (path.empty()) return;
    if (FILE* f = _wfopen(path.c_str(), mode)) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

void record(const std::string& line) {
    std::lock_guard lock(mutex);
    write(record_path(), L"ab", line + "\n");
}

std::string keep_beside_record(const std::string& suffix, const std::string& bytes) {
    const std::wstring path = record_path() + L"." + wide(suffix);
    write(path, L"wb", bytes);
    const auto slash = path.find_last_of(L"\\/");
    return utf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

std::string utf8(const wchar_t* text) {
    if (!text) return "(null)";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace orv::standin
