// The session token's journey through the OS secret store. Each scenario runs this
// test binary again in child processes ("phases") with their own environment: a
// process connects to one D-Bus session bus for its whole life, and a real restart
// is a new process anyway.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "app_identity.hpp"
#include "commands/commands.hpp"
#include "test_support.hpp"
#include "token_store/kept_token.hpp"
#include "token_store/session_tokens.hpp"
#include "token_store/token_file.hpp"
#include "token_store/token_store.hpp"

using namespace orv;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* kPhaseVar = "ORV_TOKEN_TEST_PHASE";

std::string phase() {
    const char* p = std::getenv(kPhaseVar);
    return p ? p : "";
}

std::string current_test_name() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// A private home for the children: HOME, XDG folders and TMPDIR all inside `root`.
std::string private_home_exports(const fs::path& root) {
    for (const char* sub : {"home", "data", "config", "cache", "run", "tmp"})
        fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ostringstream out;
    out << "export HOME='" << (root / "home").string() << "'\n"
        << "export XDG_DATA_HOME='" << (root / "data").string() << "'\n"
        << "export XDG_CONFIG_HOME='" << (root / "config").string() << "'\n"
        << "export XDG_CACHE_HOME='" << (root / "cache").string() << "'\n"
        << "export XDG_RUNTIME_DIR='" << (root / "run").string() << "'\n"
        << "export TMPDIR='" << (root / "tmp").string() << "'\n"
        << "unset DISPLAY WAYLAND_DISPLAY\n";
    return out.str();
}

// The shell command that runs one phase of the current test in a child.
std::string phase_command(const std::string& name) {
    return std::string(kPhaseVar) + "=" + name + " '" + fs::read_symlink("/proc/self/exe").string() +
           "' --gtest_filter=" + current_test_name();
}

// Runs a shell script (written into `root`); returns its exit status.
int run_script(const fs::path& root, const std::string& body) {
    const fs::path script = root / "scenario.sh";
    std::ofstream(script) << "set -e\n" << body;
    int status = std::system(("sh '" + script.string() + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file under `root` whose bytes contain `needle`.
std::vector<fs::path> files_containing(const fs::path& root, const std::string& needle) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(needle) != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

struct Commands {
    CommandTable table;
    // The launcher's own tokens: the secret store, with the owner-only file beside it.
    test::TestContext t{make_launcher_session_tokens()};
    Commands() { register_all_commands(table); }
    json run(const std::string& name, json args = json::object()) {
        CommandResult r = table.dispatch(name, args, t.ctx);
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
        return r.value;
    }
};

const char* kToken = "tok-7f3a9c-unique-secret";

}  // namespace

TEST(SessionToken, SurvivesARestartInTheSecretServiceAndLeavesWithSignOut) {
    if (phase() == "sign-in") {
        Commands c;
        c.run("set_auth", {{"username", "alice"}, {"token", kToken}});
        EXPECT_EQ(c.run("get_saved_token", {{"username", "alice"}}), json(kToken));
        ASSERT_TRUE(c.t.auth.session.get());
        EXPECT_EQ(c.t.auth.session.get()->token, kToken);
        // It reached the secret service itself, not only this run's memory.
        c.t.state.tokens->flush();
        auto direct = make_system_token_store(std::chrono::seconds(10))->load("alice");
        EXPECT_TRUE(direct.available);
        EXPECT_EQ(direct.token, std::optional<std::string>(kToken));
        return;
    }
    if (phase() == "restart-then-sign-out") {
        Commands c;
        EXPECT_EQ(c.run("get_saved_token", {{"username", "alice"}}), json(kToken));
        EXPECT_EQ(c.run("get_saved_token", {{"username", "bob"}}), json());
        // The page hands the restored sign-in back, later the player signs out.
        c.run("set_auth", {{"username", "alice"}, {"token", kToken}});
        c.run("clear_auth");
        EXPECT_EQ(c.run("get_saved_token", {{"username", "alice"}}), json());
        EXPECT_EQ(c.t.auth.session.get(), std::nullopt);
        // Another player's sign-in ends the kept session of the one before.
        c.run("set_auth", {{"username", "alice"}, {"token", kToken}});
        c.run("set_auth", {{"username", "bob"}, {"token", "tok-bob"}});
        EXPECT_EQ(c.run("get_saved_token", {{"username", "alice"}}), json());
        EXPECT_EQ(c.run("get_saved_token", {{"username", "bob"}}), json("tok-bob"));
        c.run("clear_auth");
        c.t.state.tokens->flush();
        return;
    }
    if (phase() == "after-sign-out") {
        Commands c;
        EXPECT_EQ(c.run("get_saved_token", {{"username", "alice"}}), json());
        EXPECT_EQ(c.run("get_saved_token", {{"username", "bob"}}), json());
        return;
    }
    ASSERT_EQ(phase(), "");
    test::TempDir root;
    std::string body = private_home_exports(root.path());
    body += "exec dbus-run-session -- sh -ec \"echo -n pw | gnome-keyring-daemon --unlock "
            "--components=secrets >/dev/null; " +
            phase_command("sign-in") + "; " + phase_command("restart-then-sign-out") + "; " +
            phase_command("after-sign-out") + "\"\n";
    ASSERT_EQ(run_script(root.path(), body), 0);
    EXPECT_TRUE(files_containing(root.path(), kToken).empty()) << "token written in the clear";
}

TEST(SessionToken, WithoutASecretStoreLivesInAnOwnerOnlyFile) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path tokenFile = fs::path(config ? config : "") / kAppIdentifier / "session-tokens.json";
    if (phase() == "sign-in") {
        Commands c;
        c.run("set_auth", {{"username", "bob"}, {"token", kToken}});
        EXPECT_EQ(c.run("get_saved_token", {{"username", "bob"}}), json(kToken));
        c.run("clear_auth");
        EXPECT_EQ(c.run("get_saved_token", {{"username", "bob"}}), json());
        c.run("set_auth", {{"username", "bob"}, {"token", kToken}});
        c.t.state.tokens->flush();
        struct stat st {};
        EXPECT_EQ(lstat(tokenFile.c_str(), &st), 0) << tokenFile;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        return;
    }
    if (phase() == "restart-then-sign-out") {
        Commands c;
        EXPECT_EQ(c.run("get_saved_token", {{"username", "bob"}}), json(kToken));
        // The page hands the restored sign-in back, later the player signs out.
        c.run("set_auth", {{"username", "bob"}, {"token", kToken}});
        c.run("clear_auth");
        c.t.state.tokens->flush();
        return;
    }
    if (phase() == "after-sign-out") {
        Commands c;
        EXPECT_EQ(c.run("get_saved_token", {{"username", "bob"}}), json());
        return;
    }
    ASSERT_EQ(phase(), "");
    test::TempDir root;
    // A session bus address where nothing listens: no secret service to reach.
    std::string body = private_home_exports(root.path()) + "export DBUS_SESSION_BUS_ADDRESS='unix:path=" +
                       (root.path() / "no-bus").string() + "'\n" + phase_command("sign-in") + "\n" +
                       phase_command("restart-then-sign-out") + "\n" + phase_command("after-sign-out") + "\n";
    ASSERT_EQ(run_script(root.path(), body), 0);
    EXPECT_TRUE(files_containing(root.path(), kToken).empty()) << "token left on disk after signing out";
}

TEST(SessionToken, ASilentSecretServiceDoesNotHoldCommandsForever) {
    if (phase() == "sign-in") {
        Commands c;
        // The first call waits out the store's time limit, later ones skip the store.
        c.run("set_auth", {{"username", "carol"}, {"token", kToken}});
        EXPECT_EQ(c.run("get_saved_token", {{"username", "carol"}}), json(kToken));
        EXPECT_EQ(c.run("get_saved_token", {{"username", "dave"}}), json());
        // Without the service the token went to the owner-only file.
        c.t.state.tokens->flush();
        EXPECT_EQ(make_default_token_file_store()->load("carol").token, std::optional<std::string>(kToken));
        return;
    }
    ASSERT_EQ(phase(), "");
    test::TempDir root;
    // A "session bus" that accepts the connection and never says a word.
    const fs::path socketPath = root.path() / "silent-bus";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.string().size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    std::string body = private_home_exports(root.path()) + "export DBUS_SESSION_BUS_ADDRESS='unix:path=" +
                       socketPath.string() + "'\n" + phase_command("sign-in") + "\n";
    EXPECT_EQ(run_script(root.path(), body), 0);
    close(fd);
}

namespace {

// A store whose calls wait until the test opens its gate (or a minute passes), and
// which records the calls in the order they reached it.
class GatedStore : public TokenStore {
public:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0;  // calls waiting at the gate
    std::vector<std::string> calls;

    bool save(const std::string& username, const KeptToken& kept) override {
        pass("save " + username + " " + kept.token.value_or("(signed out)"));
        return true;
    }
    TokenLookup load(const std::string& username) override {
        pass("load " + username);
        return {true, std::nullopt};
    }
    bool remove(const std::string& username) override {
        pass("remove " + username);
        return true;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool wait_inside(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside >= n; });
    }

private:
    void pass(std::string call) {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
        --inside;
        calls.push_back(std::move(call));
    }
};

}  // namespace

TEST(SessionTokens, SignInAndSignOutAnswerWhileTheStoreIsBusyAndTheLastChangeWins) {
    auto gated = std::make_unique<GatedStore>();
    GatedStore& store = *gated;
    SessionTokens tokens(std::move(gated), nullptr);

    tokens.keep("alice", "tok-a");
    ASSERT_TRUE(store.wait_inside(1));
    // The store holds the first write; everything else is answered from memory.
    tokens.forget("alice");
    tokens.keep("bob", "tok-b");
    std::optional<std::string> alice = std::string("unanswered"), bob;
    tokens.find("alice", [&](std::optional<std::string> t) { alice = std::move(t); });
    tokens.find("bob", [&](std::optional<std::string> t) { bob = std::move(t); });
    EXPECT_EQ(alice, std::nullopt);
    EXPECT_EQ(bob, std::optional<std::string>("tok-b"));
    {
        std::lock_guard lock(store.mutex);
        EXPECT_EQ(store.inside, 1);
        EXPECT_TRUE(store.calls.empty()) << "a command waited for the store";
    }

    store.release();
    tokens.flush();
    EXPECT_EQ(store.calls, (std::vector<std::string>{"save alice tok-a", "remove alice", "save bob tok-b"}));
}

TEST(SessionTokens, AnUnknownNameIsReadAfterEveryEarlierChange) {
    auto gated = std::make_unique<GatedStore>();
    GatedStore& store = *gated;
    SessionTokens tokens(std::move(gated), nullptr);
    tokens.keep("alice", "tok-a");
    std::promise<std::optional<std::string>> carol;
    tokens.find("carol", [&](std::optional<std::string> t) { carol.set_value(std::move(t)); });
    store.release();
    EXPECT_EQ(carol.get_future().get(), std::nullopt);
    tokens.flush();
    EXPECT_EQ(store.calls, (std::vector<std::string>{"save alice tok-a", "load carol"}));
}

namespace {

// A secret store in this process's memory, shared by the runs of one test as the
// system's store outlives the launcher. It can stop answering, as a locked or silent
// secret service does: its calls then fail, and a save may yet be carried out later
// (a call given up at its time limit that the service finishes after all).
class MemorySecretStore {
public:
    std::atomic<bool> answers{true};
    std::atomic<bool> landsLate{false};  // a save it does not answer lands at land_late_saves()

    void put(const std::string& username, const KeptToken& kept) {
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(username, kept);
    }
    bool holds(const std::string& username) const {
        std::lock_guard lock(mutex_);
        return entries_.count(username) > 0;
    }
    void land_late_saves() {
        std::lock_guard lock(mutex_);
        for (auto& [username, kept] : late_) entries_.insert_or_assign(username, kept);
        late_.clear();
    }
    // The store as one run of the launcher sees it.
    std::unique_ptr<TokenStore> view() { return std::make_unique<View>(*this); }

private:
    class View : public TokenStore {
    public:
        explicit View(MemorySecretStore& store) : s_(store) {}
        bool save(const std::string& username, const KeptToken& kept) override {
            std::lock_guard lock(s_.mutex_);
            if (!s_.answers) {
                if (s_.landsLate) s_.late_.emplace_back(username, kept);
                return false;
            }
            s_.entries_.insert_or_assign(username, kept);
            return true;
        }
        TokenLookup load(const std::string& username) override {
            std::lock_guard lock(s_.mutex_);
            if (!s_.answers) return {};
            auto it = s_.entries_.find(username);
            if (it == s_.entries_.end()) return {true, std::nullopt, std::nullopt};
            return {true, it->second.token, it->second.savedAt};
        }
        bool remove(const std::string& username) override {
            std::lock_guard lock(s_.mutex_);
            if (!s_.answers) return false;
            s_.entries_.erase(username);
            return true;
        }

    private:
        MemorySecretStore& s_;
    };

    mutable std::mutex mutex_;
    std::map<std::string, KeptToken> entries_;
    std::vector<std::pair<std::string, KeptToken>> late_;
};

// What a new run of the launcher reads for `username` (then it ends, its writes done).
std::optional<std::string> read_in_a_new_run(MemorySecretStore& secret, const fs::path& file,
                                             const std::string& username) {
    SessionTokens tokens(secret.view(), make_token_file_store(file));
    std::promise<std::optional<std::string>> read;
    tokens.find(username, [&](std::optional<std::string> token) { read.set_value(std::move(token)); });
    auto token = read.get_future().get();
    tokens.flush();
    return token;
}

}  // namespace

TEST(SessionTokens, ASignOutLeavesNoTokenForALaterRunWhateverTheSecretStoreDid) {
    struct Case {
        const char* what;
        bool earlierTokenTimed;  // the earlier run's token has its time, or is bare (launchers before)
        bool answersSignIn;
        bool signInLandsLate;  // the sign-in it did not answer is carried out after the sign-out
        bool answersSignOut;
    };
    const Case cases[] = {
        {"the secret store answers throughout", true, true, false, true},
        {"it timed out at the sign-in, then answers", true, false, false, true},
        {"its timed-out sign-in lands after the sign-out", false, false, true, true},
        {"it is silent from the sign-in on", false, false, false, false},
        {"it is silent at the sign-out only", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir.path() / "session-tokens.json";
        MemorySecretStore secret;
        // An earlier run kept the player's sign-in in the secret store.
        secret.put("alice", {"tok-earlier", c.earlierTokenTimed ? std::optional<std::int64_t>(1) : std::nullopt});
        {
            SessionTokens tokens(secret.view(), make_token_file_store(file));
            secret.answers = c.answersSignIn;
            secret.landsLate = c.signInLandsLate;
            tokens.keep("alice", "tok-signed-in");
            tokens.flush();
            secret.answers = c.answersSignOut;
            tokens.forget("alice");
            tokens.flush();
        }
        secret.land_late_saves();
        secret.answers = true;
        EXPECT_EQ(read_in_a_new_run(secret, file, "alice"), std::nullopt);
        // That run finished the sign-out: no store holds anything of the player.
        EXPECT_FALSE(secret.holds("alice"));
        EXPECT_FALSE(fs::exists(file)) << test::read_bytes(file);
        EXPECT_EQ(read_in_a_new_run(secret, file, "alice"), std::nullopt);
    }
}

TEST(SessionTokens, AreReadFromTheStoreWithTheLaterEntry) {
    struct Case {
        const char* what;
        std::optional<KeptToken> secret;  // the secret store's entry, if any
        bool secretAnswers;
        std::string file;  // the token file's text
        std::optional<std::string> read;
        bool secretHoldsAfter;  // the secret store's entry is still there after the read
    };
    const KeptToken secretAt1000{"tok-secret", 1000};
    const Case cases[] = {
        {"the file's is later", secretAt1000, true, R"({"alice":{"token":"tok-file","savedAt":2000}})", "tok-file",
         true},
        {"the secret store's is later", KeptToken{"tok-secret", 2000}, true,
         R"({"alice":{"token":"tok-file","savedAt":1000}})", "tok-secret", true},
        {"a time is later than none", KeptToken{"tok-secret", std::nullopt}, true,
         R"({"alice":{"token":"tok-file","savedAt":1000}})", "tok-file", true},
        {"a bare token in the file, as kept before", secretAt1000, true, R"({"alice":"tok-file"})", "tok-secret", true},
        {"two bare tokens: the secret store's", KeptToken{"tok-secret", std::nullopt}, true, R"({"alice":"tok-file"})",
         "tok-secret", true},
        {"only the file's, bare", std::nullopt, true, R"({"alice":"tok-file","bob":"tok-bob"})", "tok-file", false},
        {"the secret store does not answer", secretAt1000, false, R"({"alice":{"token":"tok-file","savedAt":500}})",
         "tok-file", true},
        {"a later sign-out in the file", secretAt1000, true, R"({"alice":{"token":null,"savedAt":2000}})",
         std::nullopt, false},
        {"a sign-in since that sign-out", KeptToken{"tok-secret", 3000}, true,
         R"({"alice":{"token":null,"savedAt":2000}})", "tok-secret", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir.path() / "session-tokens.json";
        test::write_bytes(file, c.file);
        MemorySecretStore secret;
        if (c.secret) secret.put("alice", *c.secret);
        secret.answers = c.secretAnswers;
        EXPECT_EQ(read_in_a_new_run(secret, file, "alice"), c.read);
        secret.answers = true;
        EXPECT_EQ(secret.holds("alice"), c.secretHoldsAfter);
    }
}

TEST(KeptToken, ASecretStoresTextCarriesTheTimeAndBareTokensStillRead) {
    struct Case {
        const char* text;
        std::optional<std::string> token;
        std::optional<std::int64_t> savedAt;
    };
    const Case cases[] = {
        {"tok-7f3a9c", "tok-7f3a9c", std::nullopt},  // kept by the launcher before
        {"", "", std::nullopt},
        {R"({"token":"tok-7f3a9c","savedAt":1712345678901})", "tok-7f3a9c", 1712345678901},
        {R"({"token":null,"savedAt":5})", std::nullopt, 5},
        // JSON that is no entry is a bare token too.
        {R"("tok-quoted")", R"("tok-quoted")", std::nullopt},
        {R"({"token":null})", R"({"token":null})", std::nullopt},
        {R"({"token":7,"savedAt":5})", R"({"token":7,"savedAt":5})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const KeptToken kept = kept_token_from_text(c.text);
        EXPECT_EQ(kept.token, c.token);
        EXPECT_EQ(kept.savedAt, c.savedAt);
        const KeptToken again = kept_token_from_text(kept_token_text(kept));
        EXPECT_EQ(again.token, kept.token);
        EXPECT_EQ(again.savedAt, kept.savedAt);
    }
    // A token without a time is stored as it always was.
    EXPECT_EQ(kept_token_text({"tok-7f3a9c", std::nullopt}), "tok-7f3a9c");
}

TEST(TokenFile, KeepsTokensOwnerOnlyAndNeverThroughALink) {
    test::TempDir dir;
    const fs::path file = dir.path() / "app" / "session-tokens.json";
    auto store = make_token_file_store(file);
    ASSERT_TRUE(store->save("alice", {"tok-a"}));
    ASSERT_TRUE(store->save("bob", {"tok-b"}));
    EXPECT_EQ(store->load("alice").token, std::optional<std::string>("tok-a"));
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(store->remove("alice"));
    EXPECT_EQ(store->load("alice").token, std::nullopt);
    EXPECT_EQ(store->load("bob").token, std::optional<std::string>("tok-b"));
    ASSERT_TRUE(store->remove("bob"));
    EXPECT_FALSE(fs::exists(file)) << "an empty token file stays behind";

    // A link planted in the file's place is neither read nor written through.
    const fs::path elsewhere = dir.path() / "elsewhere.json";
    test::write_bytes(elsewhere, R"({"alice":"planted"})");
    fs::create_symlink(elsewhere, file);
    EXPECT_EQ(store->load("alice").token, std::nullopt);
    EXPECT_FALSE(store->save("alice", {"tok-a"}));
    EXPECT_EQ(test::read_bytes(elsewhere), R"({"alice":"planted"})");
}
