// A small program the Windows tests start. Without arguments it writes the folder it
// runs in to "launched.txt" in that folder; "exit N" ends with status N; "sleep"
// waits far longer than any test; "hold" waits until a file "release" appears in its
// working folder. Named handover.exe, it starts worker.exe beside it with "hold" and
// ends at once, as a game's own launcher that hands over does.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && wcscmp(argv[1], L"exit") == 0) return wcstol(argv[2], nullptr, 10);
    if (argc >= 2 && wcscmp(argv[1], L"sleep") == 0) {
        Sleep(600000);
        return 0;
    }
    if (argc >= 2 && wcscmp(argv[1], L"hold") == 0) {
        while (GetFileAttributesW(L"release") == INVALID_FILE_ATTRIBUTES) Sleep(20);
        return 0;
    }
    wchar_t self[4096];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, 4096);
    const wchar_t* name = wcsrchr(self, L'\\');
    if (selfLength > 0 && name && _wcsicmp(name + 1, L"handover.exe") == 0) {
        wchar_t worker[4096];
        wcsncpy(worker, self, static_cast<std::size_t>(name + 1 - self));
        worker[name + 1 - self] = L'\0';
        wcscat(worker, L"worker.exe");
        wchar_t commandLine[] = L"worker.exe hold";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(worker, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return 0;
    }
    wchar_t cwd[4096];
    const DWORD n = GetCurrentDirectoryW(4096, cwd);
    // Written under a temporary name, then renamed, so a reader never sees half of it.
    HANDLE f = CreateFileW(L"launched.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(f, cwd, n * sizeof(wchar_t), &written, nullptr);
    CloseHandle(f);
    return MoveFileExW(L"launched.tmp", L"launched.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
