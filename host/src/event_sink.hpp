#pragma once
// Where host code sends page events (install progress, achievements). The shell's
// event queue implements it; tests record. emit() may be called from any thread and
// never blocks on the page.
#include <nlohmann/json.hpp>
#include <string>

namespace orv {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, nlohmann::json payload) = 0;
};

}  // namespace orv
