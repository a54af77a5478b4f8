// Running a program and waiting for it, with a time limit, on Windows. The program
// runs in a job object, so that ending it at the limit also ends whatever it started.
#include <string>
#include <vector>

#include "platform/process_wait.hpp"
#include "platform/windows/win32.hpp"

namespace orv::platform {
namespace {

// One argument quoted for the command line that CommandLineToArgvW splits.
std::wstring quote_argument(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. A run of n before a quote becomes 2n +
        // 1, so one backslash and a quote come out as three backslashes and a quote; before other
        // characters the run is copied unchanged.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace

int run_and_wait(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit) {
    std::wstring command_line = quote_argument(win::widen(program));
    for (const auto& arg : args) command_line += L" " + quote_argument(win::widen(arg));

    // The null device for all three standard handles; only it is inherited.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win::Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, OPEN_EXISTING, 0, nullptr));
    if (!nul.valid()) return kRunNotStarted;

    win::Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.valid()) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        // Closing the job's last handle ends the processes still in it, so children the program
        // leaves behind also end when this function returns after a normal exit.
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
    }

    SIZE_T attr_size = 0;
    // This call is expected to fail: it only reports in attr_size how large the buffer must be.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    // The attribute list keeps a pointer to this array, not a copy, so the array must outlive the
    // list.
    HANDLE inherited[] = {nul.get()};
    const bool listed = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                        UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = nul.get();
    si.StartupInfo.hStdError = nul.get();
    if (listed) si.lpAttributeList = attrs;
    // Suspended, so that the program joins the job before it runs any code. A child started
    // earlier would be outside the job and survive the limit.
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (listed) flags |= EXTENDED_STARTUPINFO_PRESENT;

    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &si.StartupInfo, &pi);
    if (listed) DeleteProcThreadAttributeList(attrs);
    if (!started) return kRunNotStarted;
    win::Handle process(pi.hProcess);
    win::Handle thread(pi.hThread);
    if (job.valid()) AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());

    // A negative limit becomes 0, which only checks whether the program has ended. INFINITE would
    // never time out, so larger limits stop one millisecond below it.
    const auto ms = limit.count() < 0 ? 0 : limit.count();
    const DWORD wait = static_cast<DWORD>(ms >= INFINITE ? INFINITE - 1 : ms);
    if (WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
        if (job.valid()) TerminateJobObject(job.get(), 1);
        else TerminateProcess(process.get(), 1);
        // Termination only starts the ending, so wait up to five seconds for the process to be
        // gone.
        WaitForSingleObject(process.get(), 5000);
        return kRunTimedOut;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.get(), &status);
    return static_cast<int>(status);
}

}  // namespace orv::platform
