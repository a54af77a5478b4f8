/*
 * Turns DIR:WEIGHTS arguments into font packages, and those into one style sheet plus the bytes of
 * the font files it refers to. For each package the id, family and character ranges come from its
 * two JSON files, and pass check_css_text() before they are joined into CSS. Weights and subsets
 * are then combined, so two weights and two subsets give four files and four @font-face rules.
 */
#include "web_fonts.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace orv::tools {
namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string() +
                                 " (the font packages come with `npm ci`; run scripts/install-deps.sh)");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

nlohmann::json read_json(const fs::path& p) {
    try {
        // A file that cannot be read throws runtime_error, which the handler below does not catch,
        // so that message arrives unchanged. Parse errors are rethrown with the path, which the
        // JSON library does not know.
        return nlohmann::json::parse(read_whole(p));
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(p.string() + ": " + e.what());
    }
}

// Family names and ranges end up inside CSS text; refuse anything that could break out.
void check_css_text(const std::string& what, const std::string& text) {
    // The cast in the control character test matters where char is signed: UTF-8 bytes from 0x80
    // up would be negative, compare below 0x20 and be refused.
    for (char c : text)
        if (c == '\'' || c == '"' || c == '\\' || c == ';' || c == '{' || c == '}' || c == '<' ||
            static_cast<unsigned char>(c) < 0x20)
            throw std::runtime_error(what + " holds a character not allowed in a style sheet: " + text);
}

}  // namespace

FontPackage parse_font_package(const std::string& text) {
    // Splitting at the last colon leaves earlier ones in the directory: C:/fonts:700 gives
    // C:/fonts and 700.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::runtime_error("--font wants DIR:WEIGHT,WEIGHT,... not " + text);
    FontPackage package{text.substr(0, colon), {}};
    std::stringstream weights(text.substr(colon + 1));
    for (std::string w; std::getline(weights, w, ',');) {
        // An empty item, as in 700,,800, is refused here, before std::stoi could throw its own
        // less helpful error.
        if (w.empty() || w.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("font weight is not a number: " + w);
        package.weights.push_back(std::stoi(w));
    }
    return package;
}

WebFonts collect_web_fonts(const std::vector<FontPackage>& packages,
                           const std::vector<std::string>& subsets) {
    WebFonts out;
    out.stylesheet = "/* Bundled web fonts (SIL Open Font License 1.1), generated at build time. */\n";
    for (const FontPackage& package : packages) {
        nlohmann::json meta = read_json(package.dir / "metadata.json");
        nlohmann::json ranges = read_json(package.dir / "unicode.json");
        const std::string id = meta.at("id").get<std::string>();
        const std::string family = meta.at("family").get<std::string>();
        check_css_text("font id", id);
        check_css_text("font family", family);
        for (int weight : package.weights) {
            for (const std::string& subset : subsets) {
                // Checked before the lookup below, because operator[] on a non-const JSON object
                // would insert a null for a missing key.
                if (!ranges.contains(subset))
                    throw std::runtime_error(family + " has no subset " + subset);
                const std::string range = ranges[subset].get<std::string>();
                check_css_text("unicode range", range);
                // Id rubik, subset latin and weight 700 give rubik-latin-700-normal.woff2. The
                // same name is read from the package, stored in the file list and written into the
                // URL, so the three must stay equal.
                const std::string file = id + "-" + subset + "-" + std::to_string(weight) + "-normal.woff2";
                out.files.push_back({file, read_whole(package.dir / "files" / file)});
                out.stylesheet += "@font-face {\n  font-family: '" + family +
                                  "';\n  font-style: normal;\n  font-weight: " + std::to_string(weight) +
                                  ";\n  font-display: swap;\n  src: url(fonts/" + file +
                                  ") format('woff2');\n  unicode-range: " + range + ";\n}\n";
            }
        }
    }
    return out;
}

}  // namespace orv::tools
