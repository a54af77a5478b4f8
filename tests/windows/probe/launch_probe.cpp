// A small program the Windows tests start. Without arguments it writes the folder it
// runs in to "launched.txt" in that folder; "exit N" ends with status N; "sleep"
// waits far longer than any test.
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
