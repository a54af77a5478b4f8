// Starts a program on the current X display and reports, as JSON, how long it took
// until its 960 x 640 window first showed page content (more than a handful of
// distinct colours) and the proportional set size of its whole process tree after
// it has idled for a while.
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Looks for a mapped window of the given size among the root's children.
Window find_window(Display* d, int width, int height) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == width &&
            a.height == height)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

size_t distinct_colours(Display* d, Window w, int width, int height) {
    XImage* img = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!img) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < height && colours.size() <= 64; y += 3)
        for (int x = 0; x < width && colours.size() <= 64; x += 3) colours.insert(XGetPixel(img, x, y));
    XDestroyImage(img);
    return colours.size();
}

std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(tree[i]) + "/task")) {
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
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_paint_probe <idle seconds> <program> [args...]\n");
        return 2;
    }
    const int idleSeconds = std::atoi(argv[1]);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    double firstPaintMs = -1;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (Window w = find_window(d, 960, 640); w && distinct_colours(d, w, 960, 640) > 8) {
            firstPaintMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    long pss = 0;
    for (pid_t p : process_tree(child)) pss += pss_kib(p);
    std::printf("{\"first_paint_ms\": %.1f, \"idle_pss_kib\": %ld}\n", firstPaintMs, pss);
    kill(child, SIGTERM);
    for (pid_t p : process_tree(child)) kill(p, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(d);
    return firstPaintMs < 0 ? 1 : 0;
}
