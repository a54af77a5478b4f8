// Starting a program detached on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace orv::platform {
namespace {

void write_error(int fd, int err) {
    while (write(fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
}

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

}  // namespace

int start_detached(const std::filesystem::path& program) {
    const std::string name = program.string();
    if (name.empty()) return ENOENT;

    // The grandchild reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec), so the parent reads end of file.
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
        _exit(0);
    }

    close(report[1]);
    int err = 0;
    ssize_t got;
    while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof err)) err = 0;
    close(report[0]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err;
}

}  // namespace orv::platform
