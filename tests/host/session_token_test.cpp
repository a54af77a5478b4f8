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

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <vector>

#include "app_identity.hpp"
#include "commands/commands.hpp"
#include "test_support.hpp"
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

    bool save(const std::string& username, const std::string& token) override {
        pass("save " + username + " " + token);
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

TEST(TokenFile, KeepsTokensOwnerOnlyAndNeverThroughALink) {
    test::TempDir dir;
    const fs::path file = dir.path() / "app" / "session-tokens.json";
    auto store = make_token_file_store(file);
    ASSERT_TRUE(store->save("alice", "tok-a"));
    ASSERT_TRUE(store->save("bob", "tok-b"));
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
    EXPECT_FALSE(store->save("alice", "tok-a"));
    EXPECT_EQ(test::read_bytes(elsewhere), R"({"alice":"planted"})");
}
