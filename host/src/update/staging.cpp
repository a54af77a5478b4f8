#include "update/staging.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "messages.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "test_hooks.hpp"
#include "unpack/folder_below.hpp"
#include "unpack/plan.hpp"
#include "utf8_text.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kJournalFormat = 1;
constexpr const char* kJournalName = "journal.json";
constexpr const char* kFilesName = "files";
constexpr const char* kOldName = "old";

std::string utf8_generic(const fs::path& relative) {
    const std::u8string text = relative.generic_u8string();
    return std::string(text.begin(), text.end());
}

// A relative path read back from a manifest or the journal, as unpacking would name it;
// nothing for a name unpacking never writes.
std::optional<fs::path> written_path(const std::string& text) {
    ZipEntry probe;
    probe.name = text;
    EntryTarget target = classify_entry(probe);
    if (target.role != EntryTarget::Role::File) return std::nullopt;
    return std::move(target.relative);
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Whether every folder from `dest` down to `relative`'s parent is a real folder: a
// file removed there is inside dest.
bool real_folders_down_to(const fs::path& dest, const fs::path& relative) {
    fs::path at = dest;
    for (const auto& part : relative.parent_path()) {
        at /= part;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(at, ec))) return false;
    }
    return true;
}

// What a swap does, read from the journal or about to be written to it.
struct SwapPlan {
    InstallManifest next;
    std::vector<fs::path> folders;  // relative, every folder the archive names
    std::vector<fs::path> drops;    // relative, installed files the new version no longer has
};

std::string journal_text(const SwapPlan& plan) {
    json doc = json::object();
    doc["format"] = kJournalFormat;
    doc["manifest"] = manifest_text(plan.next);
    json folders = json::array(), drops = json::array();
    for (const auto& f : plan.folders) folders.push_back(utf8_generic(f));
    for (const auto& d : plan.drops) drops.push_back(utf8_generic(d));
    doc["folders"] = std::move(folders);
    doc["drops"] = std::move(drops);
    return doc.dump(1);
}

std::optional<SwapPlan> plan_from_journal(const fs::path& file) {
    std::string text;
    if (platform::read_file_no_follow(file, text)) return std::nullopt;
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("format", 0) != kJournalFormat) return std::nullopt;
    const auto manifest = doc.find("manifest");
    const auto folders = doc.find("folders");
    const auto drops = doc.find("drops");
    if (manifest == doc.end() || !manifest->is_string() || folders == doc.end() || !folders->is_array() ||
        drops == doc.end() || !drops->is_array())
        return std::nullopt;
    auto next = manifest_from_text(manifest->get<std::string>());
    if (!next) return std::nullopt;
    SwapPlan plan{std::move(*next), {}, {}};
    for (const json& f : *folders) {
        if (!f.is_string()) return std::nullopt;
        // A folder's name goes through the same check as a file's.
        if (auto relative = written_path(f.get<std::string>())) plan.folders.push_back(std::move(*relative));
    }
    for (const json& d : *drops) {
        if (!d.is_string()) return std::nullopt;
        if (auto relative = written_path(d.get<std::string>())) plan.drops.push_back(std::move(*relative));
    }
    return plan;
}

// The renames of one swap, each undone in reverse order when a later one fails.
class Swap {
public:
    Swap(fs::path dest, fs::path staging)
        : dest_(std::move(dest)), files_(staging / kFilesName), old_(staging / kOldName) {}

    // The staged file at `relative` takes the installed one's place; nothing to do when
    // it is not staged (unchanged, or moved in already).
    std::error_code move_in(const fs::path& relative) {
        const fs::path staged = files_ / relative;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(staged, ec))) return {};
        if (auto err = make_folder_below(dest_, relative.parent_path())) return err;
        Step step{relative, false};
        if (auto err = move_aside(relative, step)) return err;
        test_hooks::before_swap_rename(renames_++);
        fs::rename(staged, dest_ / relative, ec);
        done_.push_back(step);
        return ec;
    }

    // An installed file the new version does not have goes aside.
    std::error_code drop(const fs::path& relative) {
        if (!real_folders_down_to(dest_, relative)) return {};
        Step step{relative, false};
        if (auto err = move_aside(relative, step)) return err;
        if (step.had_old) done_.push_back(step);
        return {};
    }

    // Puts back what was moved.
    void undo() {
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            std::error_code ec;
            const fs::path live = dest_ / it->relative;
            // Removed first: no rename has to replace a file (which not every system's does).
            fs::remove(live, ec);
            if (it->had_old) fs::rename(old_ / it->relative, live, ec);
        }
        done_.clear();
    }

private:
    struct Step {
        fs::path relative;
        bool had_old;  // an installed file (or anything else) was there and went aside
    };

    std::error_code move_aside(const fs::path& relative, Step& step) {
        const fs::path live = dest_ / relative;
        if (!exists_no_follow(live)) return {};
        std::error_code ec;
        fs::create_directories(old_, ec);
        if (auto err = make_folder_below(old_, relative.parent_path())) return err;
        test_hooks::before_swap_rename(renames_++);
        fs::rename(live, old_ / relative, ec);
        if (!ec) step.had_old = true;
        return ec;
    }

    fs::path dest_;
    fs::path files_;
    fs::path old_;
    std::vector<Step> done_;
    std::size_t renames_ = 0;
};

// The folders that held only dropped files go too, unless the new version has them: the
// folder ends as a fresh install of the new version leaves it (with the player's files).
void remove_emptied_folders(const fs::path& dest, const SwapPlan& plan) {
    std::set<std::string> wanted;
    auto want = [&](fs::path relative) {
        for (; !relative.empty(); relative = relative.parent_path()) wanted.insert(path_key(relative));
    };
    for (const fs::path& folder : plan.folders) want(folder);
    for (const ManifestFile& file : plan.next.files)
        if (auto relative = written_path(file.path)) want(relative->parent_path());
    for (const fs::path& dropped : plan.drops) {
        for (fs::path folder = dropped.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            if (wanted.count(path_key(folder)) || !real_folders_down_to(dest, folder / "x")) break;
            std::error_code ec;
            if (!fs::is_empty(dest / folder, ec) || ec || !fs::remove(dest / folder, ec)) break;
        }
    }
}

// Moves, drops and folders of the plan, then the manifest. On a failed move, what was
// moved goes back when `undo_on_failure`, else stays for the next try.
std::error_code apply(const fs::path& dest, const fs::path& staging, const SwapPlan& plan, bool undo_on_failure) {
    Swap swap(dest, staging);
    auto failed = [&](std::error_code ec) {
        if (undo_on_failure) swap.undo();
        return ec;
    };
    for (const ManifestFile& file : plan.next.files)
        if (auto relative = written_path(file.path))
            if (auto ec = swap.move_in(*relative)) return failed(ec);
    for (const fs::path& relative : plan.drops)
        if (auto ec = swap.drop(relative)) return failed(ec);
    remove_emptied_folders(dest, plan);
    // Folders the archive names, also empty ones; a folder that cannot be made (a file
    // of the player's at its name) is left, as unpacking leaves it.
    for (const fs::path& folder : plan.folders) (void)make_folder_below(dest, folder);
    // Without it, an older record must not stay behind to describe other files.
    if (save_manifest(plan.next, platform::Durability::OnDisk)) remove_manifest(dest);
    return {};
}

void remove_staging(const fs::path& folder) {
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (!fs::exists(status)) return;
    if (fs::is_directory(status)) platform::remove_tree(folder);
    else fs::remove(folder, ec);  // a link or a file at its name goes as such
}

}  // namespace

fs::path staging_folder(const fs::path& dest) { return dest / platform::path_of_utf8(kStagingFolderName); }

std::error_code settle_staging(const fs::path& dest) {
    const fs::path folder = staging_folder(dest);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec))) {
        if (auto plan = plan_from_journal(folder / kJournalName))
            if (auto failed = apply(dest, folder, *plan, false)) return failed;  // the journal stays for the next try
    }
    remove_staging(folder);
    return {};
}

UpdateStaging::UpdateStaging(fs::path dest)
    : dest_(std::move(dest)), folder_(staging_folder(dest_)), files_(folder_ / kFilesName) {
    remove_staging(folder_);
    error_ = platform::create_folder_no_follow(folder_);
    if (!error_) error_ = platform::create_folder_no_follow(files_);
}

UpdateStaging::~UpdateStaging() {
    if (!swapped_) remove_staging(folder_);
}

void UpdateStaging::clear() {
    remove_staging(files_);
    (void)platform::create_folder_no_follow(files_);  // a failure shows when a file is created
}

Outcome<> UpdateStaging::swap_in(const std::vector<ZipEntry>& directory, const InstallManifest& next,
                                 const std::optional<InstallManifest>& previous) {
    SwapPlan plan{next, {}, {}};
    std::set<std::string> kept;
    for (const ManifestFile& file : next.files)
        if (auto relative = written_path(file.path)) kept.insert(path_key(*relative));
    if (previous)
        for (const ManifestFile& file : previous->files)
            if (auto relative = written_path(file.path); relative && !kept.count(path_key(*relative)))
                plan.drops.push_back(std::move(*relative));
    for (const ZipEntry& entry : directory) {
        EntryTarget target = classify_entry(entry);
        if (target.role == EntryTarget::Role::Folder && !target.relative.empty())
            plan.folders.push_back(std::move(target.relative));
    }

    // From the journal on, a kill is finished by the next run; before it, nothing
    // installed has changed.
    if (auto ec = platform::write_file_atomically(folder_ / kJournalName, journal_text(plan)))
        return Failure{messages::system_error(ec), FailureKind::Disk};
    if (auto ec = apply(dest_, folder_, plan, true)) {
        // Everything is back: the journal must not finish this swap later.
        std::error_code ignored;
        fs::remove(folder_ / kJournalName, ignored);
        return Failure{messages::system_error(ec), FailureKind::Disk};
    }
    swapped_ = true;
    remove_staging(folder_);
    return {};
}

}  // namespace orv::install
