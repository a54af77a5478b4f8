/*
 * Compares the page files built into the program with the assembled page folder on disk, and
 * checks that the files agree with one another. Lookups go through find_asset by URL path, while
 * compiled_assets is walked where a rule must hold for everything that was built in. The index
 * page is searched as plain text for its scripts, templates, developer panel and font links, so
 * these tests depend on the exact spelling and attribute order of that markup. ORV_PAGE_DIR must
 * be set for the tests that compare bytes with the folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "shell/compiled_assets.hpp"

using namespace orv;

namespace {

// Returns the raw bytes of a file below ORV_PAGE_DIR. The path starts with a slash, so it is
// appended directly to the folder name. The checks are EXPECT because ASSERT needs a function
// returning void; after a failure the function still returns whatever it could read.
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

TEST(CompiledAssets, EveryPageFileIsServedByteIdentical) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/index.html", "text/html"},
        {"/global.css", "text/css"},
        {"/a11y.js", "text/javascript"},
        {"/backend.js", "text/javascript"},
        {"/devpanel.js", "text/javascript"},
        {"/dom.js", "text/javascript"},
        {"/gamepad.js", "text/javascript"},
        {"/handover.js", "text/javascript"},
        {"/host_bridge.js", "text/javascript"},
        {"/install_records.js", "text/javascript"},
        {"/kept_catalogue.js", "text/javascript"},
        {"/maintenance.js", "text/javascript"},
        {"/page_helpers.js", "text/javascript"},
        {"/router.js", "text/javascript"},
        {"/server_link.js", "text/javascript"},
        {"/session.js", "text/javascript"},
        {"/social.js", "text/javascript"},
        {"/titlebar.js", "text/javascript"},
        {"/toast.js", "text/javascript"},
        {"/update_banner.js", "text/javascript"},
        {"/screens/install_dialog.js", "text/javascript"},
        {"/screens/library_carousel.js", "text/javascript"},
        {"/screens/auth.html", "text/html"},
        {"/screens/code.html", "text/html"},
        {"/screens/error.html", "text/html"},
        {"/screens/friends.html", "text/html"},
        {"/screens/main.html", "text/html"},
        {"/screens/news.html", "text/html"},
        {"/screens/notifications.html", "text/html"},
        {"/screens/profile.html", "text/html"},
        {"/screens/register.html", "text/html"},
        {"/screens/splash.html", "text/html"},
        {"/fonts.css", "text/css"},
    };
    for (const auto& [path, mime] : expected) {
        SCOPED_TRACE(path);
        auto asset = find_asset(path);
        ASSERT_TRUE(asset);
        // Only the start of the type has to match, so a suffix such as a charset parameter is
        // allowed.
        EXPECT_EQ(asset->mime.rfind(mime, 0), 0u) << asset->mime;
        EXPECT_EQ(asset->body, read_page_file(path));
        // The query holds a slash of its own, so a lookup that split the path at the last slash
        // before removing the query would fail here.
        auto withQuery = find_asset(path + "?t=123&x=/y");
        ASSERT_TRUE(withQuery);
        EXPECT_EQ(withQuery->body, asset->body);
    }
}

// The document loads its scripts (and the library screen its own) by relative path:
// each one must be served.
TEST(CompiledAssets, EveryScriptThePageLoadsIsServed) {
    auto index = find_asset("/index.html");
    ASSERT_TRUE(index);
    const std::string& page = index->body;
    const std::string mark = "<script src=\"";
    size_t count = 0;
    for (size_t pos = page.find(mark); pos != std::string::npos; pos = page.find(mark, pos + 1)) {
        size_t start = pos + mark.size();
        // Takes the text up to the closing quote and makes it absolute: src="dom.js" is looked up
        // as "/dom.js".
        std::string path = "/" + page.substr(start, page.find('"', start) - start);
        SCOPED_TRACE(path);
        EXPECT_TRUE(find_asset(path));
        ++count;
    }
    // Guards against an empty pass: if the markup changed and the mark no longer matched, the loop
    // would check nothing and still succeed.
    EXPECT_GE(count, 16u);
}

// A screen is its file under src/screens/ and a script its file under src/: every screen
// source served on its own is also a template of the document, and the developer panel
// lists every script, router.js (its default) first.
TEST(CompiledAssets, EveryScreenIsATemplateAndEveryScriptIsInThePanel) {
    auto index = find_asset("/index.html");
    ASSERT_TRUE(index);
    const std::string& page = index->body;
    const size_t select = page.find("<select id=\"kz-js-file\"");
    ASSERT_NE(select, std::string::npos);
    // Cut down to the select element, so that an option elsewhere in the page cannot stand in for
    // one missing from the panel.
    const std::string panel = page.substr(select, page.find("</select>", select) - select);
    size_t screens = 0, scripts = 0;
    for (const auto& asset : compiled_assets()) {
        const std::string path = asset.path;
        SCOPED_TRACE(path);
        if (path.starts_with("/screens/") && path.ends_with(".html")) {
            // Drops the 9 characters of "/screens/" and the 5 of ".html": "/screens/auth.html" has
            // 18 characters, which leaves 4, "auth".
            const std::string name = path.substr(9, path.size() - 9 - 5);
            EXPECT_NE(page.find("<template id=\"screen-tpl-" + name + "\">"), std::string::npos);
            ++screens;
        } else if (path.ends_with(".js")) {
            // Option values carry no leading slash but keep the folder, as in
            // "screens/install_dialog.js".
            EXPECT_NE(panel.find("<option value=\"" + path.substr(1) + "\">"), std::string::npos);
            ++scripts;
        }
    }
    EXPECT_GE(screens, 10u);
    EXPECT_GE(scripts, 18u);
    const std::string first = "<option value=\"";
    const size_t option = panel.find(first);
    ASSERT_NE(option, std::string::npos);
    // The 11 characters are router.js with its closing quote and bracket, so a longer name that
    // merely begins the same way does not pass.
    EXPECT_EQ(panel.compare(option + first.size(), 11, "router.js\">"), 0) << panel.substr(option, 60);
}

// No build setting is left unfilled in what the page receives.
TEST(CompiledAssets, EverySettingIsFilledIn) {
    for (const auto& asset : compiled_assets()) {
        SCOPED_TRACE(asset.path);
        auto served = find_asset(asset.path);
        ASSERT_TRUE(served);
        // Looks for the common prefix of the placeholders, so a newly added setting is covered
        // without changing this test.
        EXPECT_EQ(served->body.find("@ORV_"), std::string::npos);
    }
}

// The faces the page's style sheets ask for: Nunito for display text, Rubik for the
// body, each in the Latin and the Cyrillic subset.
TEST(CompiledAssets, BundledFontsCoverEveryFaceInLatinAndCyrillic) {
    auto sheet = find_asset("/fonts.css");
    ASSERT_TRUE(sheet);
    // Captures family, weight, file and range, in that order. The pattern fixes the order of the
    // declarations, so a face written differently is skipped here and then shows up as missing
    // when the sets are compared.
    const std::regex face(
        R"(@font-face \{\s*font-family: '(\w+)';\s*font-style: normal;\s*font-weight: (\d+);\s*)"
        R"(font-display: swap;\s*src: url\(fonts/([\w.-]+)\) format\('woff2'\);\s*unicode-range: ([^;]+);\s*\})");
    std::set<std::string> faces;
    std::set<std::string> files;
    for (std::sregex_iterator it(sheet->body.begin(), sheet->body.end(), face), end; it != end; ++it) {
        const std::string family = (*it)[1], weight = (*it)[2], file = (*it)[3], range = (*it)[4];
        const bool cyrillic = range.find("U+0400-045F") != std::string::npos;
        const bool latin = range.find("U+0000-00FF") != std::string::npos;
        // The two flags must differ: a face covering both subsets fails, and so does one covering
        // neither.
        EXPECT_NE(cyrillic, latin) << file << ": " << range;
        faces.insert(family + " " + weight + (cyrillic ? " cyrillic" : " latin"));
        files.insert(file);

        SCOPED_TRACE(file);
        auto font = find_asset("/fonts/" + file);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->mime, "font/woff2");
        // WOFF2 files begin with these four bytes, which catches a file of another format served
        // under the right type.
        EXPECT_EQ(font->body.substr(0, 4), "wOF2");
        EXPECT_EQ(font->body, read_page_file("/fonts/" + file));
    }
    // Two subsets of three Nunito and five Rubik weights make 16 faces.
    std::set<std::string> expected;
    for (const char* subset : {" latin", " cyrillic"}) {
        for (const char* w : {"700", "800", "900"}) expected.insert(std::string("Nunito ") + w + subset);
        for (const char* w : {"400", "500", "600", "700", "800"}) expected.insert(std::string("Rubik ") + w + subset);
    }
    EXPECT_EQ(faces, expected);
    // With the faces already matched, equal counts mean that no two faces share a file and no face
    // is declared again with a different one.
    EXPECT_EQ(files.size(), expected.size());
    // Every compiled font file is one the sheet names.
    size_t compiledFonts = 0;
    for (const auto& asset : compiled_assets())
        if (std::string_view(asset.path).starts_with("/fonts/")) ++compiledFonts;
    EXPECT_EQ(compiledFonts, files.size());
}

// By default the window asks no outside service for fonts: index.html links the
// bundled sheet and, only when the ORV_FONT_URL setting names one, the outside sheet.
TEST(CompiledAssets, IndexLinksTheBundledFontSheet) {
    auto index = find_asset("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->body.find("<link rel=\"stylesheet\" href=\"fonts.css\">"), std::string::npos);
    const std::string outside = ORV_FONT_URL_SETTING;
    const std::regex remoteLink(R"(<link[^>]+href="(https?:)?//)");
    if (outside.empty())
        EXPECT_FALSE(std::regex_search(index->body, remoteLink));
    else
        EXPECT_NE(index->body.find("href=\"" + outside + "\""), std::string::npos);
}

TEST(CompiledAssets, UnknownPathsAreNotFound) {
    // Lookup is by exact path: case matters, the leading slash is required, folders have no entry
    // and ".." is not resolved, so "/fonts/../fonts.css" fails although "/fonts.css" exists.
    for (const char* path : {"/nope.html", "/screens/", "/screens/view-profile.html", "/INDEX.HTML",
                             "/../index.html", "index.html", "/fonts/", "/fonts/../fonts.css"})
        EXPECT_FALSE(find_asset(path)) << path;
    ASSERT_TRUE(find_asset("/"));
    EXPECT_EQ(find_asset("/")->body, find_asset("/index.html")->body);
}
