#pragma once
// Build tool part: the bundled web fonts. Reads Fontsource npm packages (metadata.json,
// unicode.json, files/*.woff2) and yields the style sheet that declares the chosen
// faces plus the font files it points at, so the page needs no outside font service.
#include <filesystem>
#include <string>
#include <vector>

namespace orv::tools {

// One font package and the weights taken from it (normal style only).
struct FontPackage {
    std::filesystem::path dir;  // e.g. node_modules/@fontsource/rubik
    std::vector<int> weights;
};

struct WebFontFile {
    std::string name;  // file name, served under /fonts/
    std::string data;
};

struct WebFonts {
    std::string stylesheet;  // @font-face rules; url(fonts/NAME) relative to /fonts.css
    std::vector<WebFontFile> files;
};

// Parses "DIR:700,800,900". Throws std::runtime_error on a malformed text.
FontPackage parse_font_package(const std::string& text);

// One @font-face per package, weight and subset, with font-display swap and the
// subset's unicode-range, so the browser fetches a file only when the page uses
// characters of its subset. Throws std::runtime_error when a package, subset or file
// is missing.
WebFonts collect_web_fonts(const std::vector<FontPackage>& packages,
                           const std::vector<std::string>& subsets);

}  // namespace orv::tools
