#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/compiled_assets.hpp"

using namespace orv;

namespace {

std::string read_page_file(const std::string& path) {
    const char* dir = std::getenv("ORV_PAGE_DIR");
    EXPECT_NE(dir, nullptr) << "ORV_PAGE_DIR must name the assembled page folder";
    std::ifstream in(std::string(dir ? dir : "") + path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TEST(CompiledAssets, AllThirteenPageFilesAreServedByteIdentical) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/index.html", "text/html"},        {"/router.js", "text/javascript"},
        {"/global.css", "text/css"},         {"/screens/auth.html", "text/html"},
        {"/screens/code.html", "text/html"}, {"/screens/error.html", "text/html"},
        {"/screens/friends.html", "text/html"}, {"/screens/main.html", "text/html"},
        {"/screens/news.html", "text/html"}, {"/screens/notifications.html", "text/html"},
        {"/screens/profile.html", "text/html"}, {"/screens/register.html", "text/html"},
        {"/screens/splash.html", "text/html"},
    };
    EXPECT_EQ(compiled_assets().size(), expected.size());
    for (const auto& [path, mime] : expected) {
        SCOPED_TRACE(path);
        auto asset = find_asset(path);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->mime.rfind(mime, 0), 0u) << asset->mime;
        EXPECT_EQ(asset->body, read_page_file(path));
        auto withQuery = find_asset(path + "?t=123&x=/y");
        ASSERT_TRUE(withQuery);
        EXPECT_EQ(withQuery->body, asset->body);
    }
}

TEST(CompiledAssets, UnknownPathsAreNotFound) {
    for (const char* path : {"/nope.html", "/screens/", "/screens/view-profile.html", "/INDEX.HTML",
                             "/../index.html", "index.html"})
        EXPECT_FALSE(find_asset(path)) << path;
    ASSERT_TRUE(find_asset("/"));
    EXPECT_EQ(find_asset("/")->body, find_asset("/index.html")->body);
}
