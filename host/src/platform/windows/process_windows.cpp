// Starting a game detached on Windows.
#include <string>

#include "platform/game_process.hpp"
#include "platform/platform.hpp"
#include "platform/windows/process_times.hpp"
#include "platform/windows/win32.hpp"

namespace orv::platform {
namespace {

// The program's full path: a bare name is looked up as CreateProcessW would (the
// launcher's folder, the current folder, the system folders, PATH).
std::optional<std::wstring> full_program_path(const std::filesystem::path& program, DWORD& error) {
    const std::wstring name = program.wstring();
    if (program.has_parent_path()) {
        const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
        std::wstring out(n, L'\0');
        const DWORD got = GetFullPathNameW(name.c_str(), n, out.data(), nullptr);
        if (got == 0 || got >= n) {
            error = GetLastError();
            return std::nullopt;
        }
        out.resize(got);
        return out;
    }
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(out.size()),
                                      out.data(), nullptr);
        if (got == 0) {
            error = GetLastError();
            return std::nullopt;
        }
        if (got < out.size()) {
            out.resize(got);
            return out;
        }
        out.resize(got);
    }
}

// Starts the program in its own folder; `started` gets the process when asked for.
int start_program(const std::filesystem::path& program, ProcessIdentity* started) {
    if (program.empty()) return ERROR_FILE_NOT_FOUND;
    DWORD error = 0;
    const auto full = full_program_path(program, error);
    if (!full) return static_cast<int>(error ? error : ERROR_FILE_NOT_FOUND);

    // Many games load their data relative to the working folder: start in the game's own.
    const std::wstring folder = std::filesystem::path(*full).parent_path().wstring();
    std::wstring command_line = L"\"" + *full + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(full->c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &si, &pi))
        return static_cast<int>(GetLastError());
    if (started) *started = {static_cast<std::int64_t>(pi.dwProcessId), creation_time(pi.hProcess)};
    // Let go at once: no handle is kept.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

}  // namespace

int start_detached(const std::filesystem::path& program) { return start_program(program, nullptr); }

int start_detached(const std::filesystem::path& program, ProcessIdentity& started) {
    started = {};
    return start_program(program, &started);
}

}  // namespace orv::platform
