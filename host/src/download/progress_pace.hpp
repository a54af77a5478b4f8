#pragma once
// How often a download's progress is told. The client reads the body in pieces of a
// few KiB, so telling every piece would send the page thousands of events a second on
// a fast line. A step is told when its percent changes, and otherwise at most once per
// quiet interval, so a slow download still shows a fresh speed and time left.
#include <chrono>

namespace orv::install {

class ProgressPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuietInterval{250};

    // Whether `percent`, reached at `now`, is to be told.
    bool due(int percent, Clock::time_point now = Clock::now()) {
        if (told_ && percent == last_percent_ && now - last_told_ < kQuietInterval) return false;
        told_ = true;
        last_percent_ = percent;
        last_told_ = now;
        return true;
    }

private:
    bool told_ = false;
    int last_percent_ = 0;
    Clock::time_point last_told_{};
};

}  // namespace orv::install
