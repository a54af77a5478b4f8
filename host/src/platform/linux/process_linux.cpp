// Starting a program detached on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/game_process.hpp"
#include "platform/platform.hpp"
#include "platform/linux/proc_files.hpp"

namespace orv::platform {
namespace {

// What the children tell the launcher through the report pipe: the game's process
// number (from the middle child) or why it could not start (from the game's child).
struct Report {
    int kind;  // kStartedReport or kFailedReport
    int value;
};
constexpr int kStartedReport = 1;
constexpr int kFailedReport = 2;

void write_report(int fd, int kind, int value) {
    const Report report{kind, value};
    while (write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

void write_error(int fd, int err) { write_report(fd, kFailedReport, err); }

// Runs in the grandchild, which must stay within async-signal-safe calls: the
// launcher has other threads whose locks may be held at the moment of fork.
[[noreturn]] void exec_program(const char* program, int report_fd) {
    // Signal settings are inherited over exec; the game starts with the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    // Only the standard handles go to the game: any other descriptor the launcher
    // left inheritable (such as a listening socket) closes at exec.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    char* const argv[] = {const_cast<char*>(program), nullptr};
    execvp(program, argv);
    write_error(report_fd, errno);
    _exit(127);
}

// Starts `program` detached; `game` gets the game's process number (0 when unknown).
int start_program(const std::filesystem::path& program, pid_t& game_pid) {
    game_pid = 0;
    const std::string name = program.string();
    if (name.empty()) return ENOENT;

    // The middle child reports the game's number and the game's child a failed exec
    // through this pipe; a successful exec closes it (close-on-exec), so the parent
    // reads end of file once both are done.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;

    // Double fork: the middle child exits at once and is reaped here, so the game
    // is adopted by the system and never becomes the launcher's zombie.
    pid_t middle = fork();
    if (middle < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        return err;
    }
    if (middle == 0) {
        close(report[0]);
        pid_t game = fork();
        if (game == 0) exec_program(name.c_str(), report[1]);
        if (game < 0) write_error(report[1], errno);
        else write_report(report[1], kStartedReport, static_cast<int>(game));
        _exit(0);
    }

    close(report[1]);
    int err = 0;
    for (;;) {
        Report got{};
        ssize_t n;
        while ((n = read(report[0], &got, sizeof got)) < 0 && errno == EINTR) {
        }
        if (n != static_cast<ssize_t>(sizeof got)) break;
        if (got.kind == kFailedReport) err = got.value;
        if (got.kind == kStartedReport) game_pid = got.value;
    }
    close(report[0]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (err) game_pid = 0;
    return err;
}

}  // namespace

int start_detached(const std::filesystem::path& program) {
    pid_t ignored;
    return start_program(program, ignored);
}

int start_detached(const std::filesystem::path& program, ProcessIdentity& started) {
    pid_t game;
    started = {};
    if (int err = start_program(program, game)) return err;
    started.pid = game;
    // A game that is already gone again has no start time; it counts as not running.
    if (auto start = process_start_ticks(game)) started.started = *start;
    return 0;
}

}  // namespace orv::platform
