/*
 * Connects the page's messages to the command lanes and carries answers and events back as script.
 * A call arrives in on_message, runs on its lane, and its answer is posted to the main thread
 * before it reaches the page. The document counter ties each answer to the page that asked.
 */
#include "shell/bridge_host.hpp"

#include "shell/bridge_script.hpp"

namespace orv {

BridgeHost::BridgeHost(Engine& engine, const CommandTable& commands, CommandContext& ctx, EventQueue& events)
    : engine_(engine), events_(events), lanes_(std::make_unique<CommandLanes>(commands, ctx)) {
    events_.set_wake([this] { engine_.run_on_main([this] { flush_events(); }); });
}

// Runs before the members are destroyed, so an event emitted while the lanes wind down finds no
// wake and schedules no flush.
BridgeHost::~BridgeHost() { events_.set_wake(nullptr); }

std::string BridgeHost::page_script(bool testHooks) const {
    return bridge_script(engine_.post_message_script(), testHooks);
}

void BridgeHost::on_message(const std::string& text) {
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so ends
    // at the next check.
    const nlohmann::json msg = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!msg.is_object()) return;
    const auto kind = msg.find("kind");
    if (kind == msg.end() || !kind->is_string()) return;

    if (*kind == "ready") {
        events_.set_page_ready(true);
        return;
    }
    if (*kind != "invoke") return;
    const auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_unsigned()) return;  // nobody to answer
    const std::uint64_t callId = id->get<std::uint64_t>();
    const std::uint64_t document = document_;
    const auto command = msg.find("command");
    if (command == msg.end() || !command->is_string()) {
        answer(document, callId, CommandResult::failure("invalid bridge message: no command"));
        return;
    }
    nlohmann::json args = msg.contains("args") ? msg.at("args") : nlohmann::json::object();
    lanes_->submit(command->get<std::string>(), std::move(args), [this, document, callId](CommandResult result) {
        // Lanes answer on their own threads; the page is only touched on the main thread.
        engine_.run_on_main([this, document, callId, r = std::move(result)] { answer(document, callId, r); });
    });
}

void BridgeHost::on_page_loading() {
    ++document_;
    events_.set_page_ready(false);
}

// Call ids restart at 1 in each document. If document 1 asks call 3 and the page reloads, a late
// answer would otherwise settle document 2's own call 3.
void BridgeHost::answer(std::uint64_t document, std::uint64_t id, const CommandResult& result) {
    if (document != document_) return;  // asked by a document that has gone
    engine_.evaluate_script(bridge_reply_script(id, result));
}

void BridgeHost::flush_events() {
    if (auto script = events_.take_flush_script()) engine_.evaluate_script(*script);
}

}  // namespace orv
