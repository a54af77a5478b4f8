// verify_game: checks an installed game's files against the manifest its install left.
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "messages.hpp"
#include "update/manifest.hpp"
#include "update/verify.hpp"
#include "platform/platform.hpp"
#include "utf8_text.hpp"

namespace orv {
namespace {

using nlohmann::json;

// Paths from archives need not be UTF-8; the page gets them with such bytes replaced.
json displayable(const std::vector<std::string>& paths) {
    // Made an array explicitly, so that no paths gives [] rather than null.
    json list = json::array();
    for (const auto& path : paths) list.push_back(valid_utf8(path));
    return list;
}

CommandResult verify_game(const json& args, CommandContext&) {
    // Both at() and get_ref() throw if the argument is absent or not a string, so this relies on
    // the Text argument declared at registration. The reference points into args and copies
    // nothing.
    const auto& text = args.at("installPath").get_ref<const std::string&>();
    if (text.empty()) return CommandResult::failure(messages::kPathMissing);
    const auto folder = platform::path_from_page(text);
    const auto lookup = install::load_manifest(folder);
    // The manifest is used only after Present; the other two states return early with separate
    // messages.
    switch (lookup.state) {
        case install::ManifestLookup::State::Absent:
            return CommandResult::failure(messages::kNoManifest);
        case install::ManifestLookup::State::Damaged:
            return CommandResult::failure(messages::kManifestDamaged);
        case install::ManifestLookup::State::Present: break;
    }
    const auto report = install::verify_installed_files(lookup.manifest, folder);
    // Missing or changed files still count as a successful command, with both lists empty for an
    // intact game; failure means that no comparison was made.
    json result = json::object();
    result["missing"] = displayable(report.missing);
    result["changed"] = displayable(report.changed);
    return CommandResult::success(std::move(result));
}

}  // namespace

void register_verify_commands(CommandTable& table) {
    table.add({"verify_game", Lane::Concurrent, {{"installPath", ArgType::Text}}, verify_game});
}

}  // namespace orv
