// Starts a program on the current X display and reports, as JSON, how long it took
// until its window (the largest mapped top-level of at least 960 x 640) first showed
// the page, that is the page's own background colour on at least 1% of the window
// (GTK and WebKit paint the window in their own colours before that), and the
// proportional set size of its whole process tree after it has idled for a while.
// Windows come and go while the program starts (GTK and WebKit create short-lived
// ones), so X errors such as BadWindow are expected: they are counted, not fatal.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int x_errors = 0;

int count_x_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

struct Found {
    Window window = 0;
    int width = 0;
    int height = 0;
};

// The largest mapped top-level window of at least the given size. Without a window
// manager under Xvfb, top-levels are the root's children.
Found find_window(Display* d, int min_width, int min_height) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned n = 0;
    Found found;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && !a.override_redirect &&
            a.width >= min_width && a.height >= min_height &&
            a.width * a.height > found.width * found.height)
            found = {children[i], a.width, a.height};
    }
    if (children) XFree(children);
    return found;
}

// Share of a grid over the window's contents that has the given colour (0 when the
// window cannot be read, for example because it was just unmapped).
double colour_share(Display* d, const Found& w, unsigned long rgb) {
    XImage* img = XGetImage(d, w.window, 0, 0, w.width, w.height, AllPlanes, ZPixmap);
    XSync(d, False);
    if (!img) return 0;
    long hits = 0, samples = 0;
    for (int y = 0; y < w.height; y += 4)
        for (int x = 0; x < w.width; x += 4, ++samples) hits += (XGetPixel(img, x, y) & 0xffffff) == rgb;
    XDestroyImage(img);
    return samples ? static_cast<double>(hits) / samples : 0;
}

std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(tree[i]) + "/task", ec)) {
            std::ifstream in(task.path() / "children");
            pid_t child;
            while (in >> child) tree.push_back(child);
        }
    }
    return tree;
}

long pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        std::getline(in, unit);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: first_paint_probe <idle seconds> <page colour RRGGBB> <program> [args...]\n");
        return 2;
    }
    const int idleSeconds = std::atoi(argv[1]);
    const unsigned long pageColour = std::strtoul(argv[2], nullptr, 16);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    XSetErrorHandler(count_x_error);
    auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    double firstPaintMs = -1;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (Found w = find_window(d, 960, 640); w.window && colour_share(d, w, pageColour) >= 0.01) {
            firstPaintMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    long pss = 0;
    for (pid_t p : process_tree(child)) pss += pss_kib(p);
    std::printf("{\"first_paint_ms\": %.1f, \"idle_pss_kib\": %ld, \"processes\": %zu, \"x_errors\": %d}\n",
                firstPaintMs, pss, process_tree(child).size(), x_errors);
    std::fflush(stdout);
    kill(child, SIGTERM);
    for (pid_t p : process_tree(child)) kill(p, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(d);
    return firstPaintMs < 0 ? 1 : 0;
}
