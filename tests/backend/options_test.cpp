// Start-up options that the service refuses: a database that is not PostgreSQL, and a
// database password on the command line, where every user could read it.
#include <gtest/gtest.h>

#include "backend_process.hpp"

namespace orv::backend::test {
namespace {

TEST(Options, BadDatabaseSettingsStopTheStartWithAReason) {
    struct Case {
        const char* url;
        const char* reason;
    } cases[] = {
        {"postgresql://orv:secret@db.example/orv", "ORV_DATABASE"},
        {"postgresql:///orv?host=/run/db&password=secret", "ORV_DATABASE"},
        {"mysql://db.example/orv", "postgresql://"},
        {"orv.sqlite3", "postgresql://"},
    };
    for (const Case& c : cases) {
        try {
            BackendProcess backend({.extra_args = {"--database", c.url}});
            ADD_FAILURE() << c.url << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.url << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << "the password was echoed";
        }
    }
}

}  // namespace
}  // namespace orv::backend::test
