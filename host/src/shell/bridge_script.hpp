#pragma once
// The page side of the host bridge: the script that defines `hostBridge` before any
// page script runs, the same for every web engine but for the one line that posts a
// message (Engine::post_message_script()).
//
// Page to host, one JSON text per message:
//   {"kind":"invoke","id":N,"command":"...","args":{...}}  a command call;
//   {"kind":"ready"}  the document has been parsed and listens for events.
// Host to page, by evaluating script:
//   __orvHostReply(N, {"ok":true,"value":...} | {"ok":false,"error":"..."})  settles call N;
//   __orvDeliverHostEvents([[event, payload], ...])  a batch of page events.
// openExternal, confirm and the title-strip drag are the commands open_external,
// confirm and drag_window; test builds add hostBridge.testing (preset_confirm and the
// questions asked).
#include <string>

#include "commands/command_table.hpp"

namespace orv {

inline constexpr const char* kReplyFunction = "__orvHostReply";

std::string bridge_script(const std::string& postMessageBody, bool testHooks);

// The script that settles call `id` with `result`.
std::string bridge_reply_script(std::uint64_t id, const CommandResult& result);

}  // namespace orv
