#pragma once
// The page side of the host bridge: the script that defines `hostBridge` before any
// page script runs, and the message format between it and the shell.
//
// The page posts one JSON text per message to the script message handler
// kMessageHandler and gets a JSON text back: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}. Message kinds: "invoke" {command, args}, "listen"
// bookkeeping stays in the page, "openExternal" {url}, "confirm" {text}, "drag",
// "ready" (the document has been parsed), and in test builds "presetConfirm"
// {answer: true|false|null}.
#include <string>

#include "command_table.hpp"

namespace orv {

inline constexpr const char* kMessageHandler = "orvHost";

// The bridge source. With test hooks it also offers
// hostBridge.testing.presetConfirm(answer) and hostBridge.testing.confirmQuestions.
std::string bridge_script(bool testHooks);

// The reply text for a command result.
std::string bridge_reply(const CommandResult& result);

}  // namespace orv
