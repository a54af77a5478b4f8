#pragma once
// The engine-neutral end of hostBridge: reads the page's messages, runs command calls
// on their lanes, answers each call by its id, and delivers page events. The engine
// hands it every page message and says when a new document starts loading; all of
// BridgeHost's own work happens on the main thread.
#include <cstdint>
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "shell/command_lanes.hpp"
#include "shell/engine.hpp"
#include "shell/event_queue.hpp"

namespace orv {

class BridgeHost {
public:
    // `ctx.window` should be the engine. Starts the command lanes.
    BridgeHost(Engine& engine, const CommandTable& commands, CommandContext& ctx, EventQueue& events);
    // Stops the lanes after the calls they are running.
    ~BridgeHost();
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;

    // The bridge script for this engine.
    std::string page_script(bool testHooks) const;

    // A message text posted by the page (main thread). Malformed messages are dropped.
    void on_message(const std::string& text);

    // A new document starts loading (main thread): events wait until it is ready, and
    // answers to calls of the old document are dropped.
    void on_page_loading();

private:
    void answer(std::uint64_t document, std::uint64_t id, const CommandResult& result);
    void flush_events();

    Engine& engine_;
    EventQueue& events_;
    std::uint64_t document_ = 0;  // main thread only
    std::unique_ptr<CommandLanes> lanes_;
};

}  // namespace orv
