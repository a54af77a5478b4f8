// Build tool: assembles the page from src/ and compiles it into the executable.
//
//  - index.html gets the screen templates in place of its "<!-- @screen-templates -->"
//    mark, one <template id="screen-tpl-NAME"> per file src/screens/NAME.html, so each
//    screen has exactly one source and a new screen is a new file there;
//  - the developer panel's script list (index.html's "<!-- @script-options -->" mark)
//    names every script under src/, router.js first;
//  - "@NAME@" settings given with --define are filled in everywhere; a setting the
//    page names but nobody gave stops the build;
//  - the web fonts named with --font (Fontsource packages, subsets from --font-subsets)
//    become /fonts.css and /fonts/*.woff2, linked at index.html's
//    "<!-- @font-stylesheet -->" mark, followed by the outside style sheet of the
//    ORV_FONT_URL setting when one is given;
//  - the served files (index.html, global.css, every script under src/ and the
//    screen sources under /screens/) are written to --page-out (what page tests serve)
//    and, Brotli-compressed, into a C++ source (--cpp-out) holding the asset table;
//    with --stored the table holds them as they are, for builds without Brotli's
//    decoder (the Windows build, cross-compiled: Debian has no mingw-w64 Brotli).
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include <filesystem>

#include "web_fonts.hpp"

namespace fs = std::filesystem;

namespace {

// Screens whose source is not also served on its own under /screens/.
const std::set<std::string> kTemplateOnlyScreens = {"view-profile"};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    // Leave an unchanged file alone so dependent steps are not redone.
    if (fs::exists(p)) {
        try {
            if (read_file(p) == data) return;
        } catch (...) {
        }
    }
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out << data;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

void check_setting(const std::string& key, const std::string& value) {
    for (char c : value)
        if (c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || c == '`' ||
            static_cast<unsigned char>(c) < 0x20)
            throw std::runtime_error("setting " + key + " holds a character not allowed in a URL");
}

// Fails when a "@ORV_...@" setting is left in a file: the build did not give it.
void check_filled(const std::string& path, const std::string& text) {
    static const std::regex unfilled("@ORV_[A-Z0-9_]+@");
    std::smatch m;
    if (std::regex_search(text, m, unfilled))
        throw std::runtime_error(path + " names the setting " + m.str() + ", which was not given");
}

// The screens: the names of the .html files of src/screens/, sorted.
std::vector<std::string> screen_names(const fs::path& src) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(src / "screens"))
        if (entry.is_regular_file() && entry.path().extension() == ".html")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    if (names.empty()) throw std::runtime_error("no screen in " + (src / "screens").string());
    return names;
}

// Every script of the page, as paths relative to src/ with "/" separators, sorted.
std::vector<std::string> page_scripts(const fs::path& src) {
    std::vector<std::string> scripts;
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.is_regular_file() && entry.path().extension() == ".js")
            scripts.push_back(entry.path().lexically_relative(src).generic_string());
    std::sort(scripts.begin(), scripts.end());
    return scripts;
}

// The developer panel's script list: one option per script, router.js (the panel's
// default) first, each labelled with its file name.
std::string script_options(const std::vector<std::string>& scripts) {
    std::vector<std::string> ordered = scripts;
    std::stable_partition(ordered.begin(), ordered.end(), [](const std::string& s) { return s == "router.js"; });
    std::string options;
    for (const auto& script : ordered) {
        const std::string label = fs::path(script).filename().string();
        options += "<option value=\"" + script + "\">" + label + "</option>\n";
    }
    return options;
}

std::string brotli(const std::string& in, BrotliEncoderMode mode) {
    size_t outSize = BrotliEncoderMaxCompressedSize(in.size());
    std::string out(outSize ? outSize : 16, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode,
                               in.size(), reinterpret_cast<const uint8_t*>(in.data()), &outSize,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(outSize);
    return out;
}

std::string mime_for(const std::string& path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) try {
    fs::path src, pageOut, cppOut;
    std::map<std::string, std::string> defines;
    std::vector<orv::tools::FontPackage> fonts;
    std::vector<std::string> fontSubsets = {"latin"};
    bool stored = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
            return argv[++i];
        };
        if (a == "--src") src = next();
        else if (a == "--page-out") pageOut = next();
        else if (a == "--cpp-out") cppOut = next();
        else if (a == "--stored") stored = true;
        else if (a == "--font") fonts.push_back(orv::tools::parse_font_package(next()));
        else if (a == "--font-subsets") {
            fontSubsets.clear();
            std::stringstream list(next());
            for (std::string subset; std::getline(list, subset, ',');)
                if (!subset.empty()) fontSubsets.push_back(subset);
        } else if (a == "--define") {
            std::string kv = next();
            auto eq = kv.find('=');
            if (eq == std::string::npos) throw std::runtime_error("--define wants KEY=VALUE");
            defines[kv.substr(0, eq)] = kv.substr(eq + 1);
        } else throw std::runtime_error("unknown argument " + a);
    }
    if (src.empty() || pageOut.empty() || cppOut.empty())
        throw std::runtime_error("usage: pack_assets --src DIR --page-out DIR --cpp-out FILE [--define K=V]... [--font DIR:WEIGHTS]... [--font-subsets A,B] [--stored]");
    for (auto& [k, v] : defines) check_setting(k, v);

    auto fill = [&](const std::string& path, std::string text) {
        for (auto& [k, v] : defines) replace_all(text, "@" + k + "@", v);
        check_filled(path, text);
        return text;
    };

    const std::vector<std::string> screenNames = screen_names(src);
    const std::vector<std::string> scripts = page_scripts(src);
    std::map<std::string, std::string> screens;
    for (const auto& name : screenNames) screens[name] = read_file(src / "screens" / (name + ".html"));

    std::string templates;
    for (const auto& name : screenNames) {
        std::string body = screens[name];
        if (!body.empty() && body.back() != '\n') body += '\n';
        templates += "<template id=\"screen-tpl-" + name + "\">\n" + body + "</template>\n";
    }

    std::string index = read_file(src / "index.html");
    const std::string mark = "<!-- @screen-templates -->";
    if (index.find(mark) == std::string::npos)
        throw std::runtime_error("index.html has no " + mark + " mark");
    replace_all(index, mark, templates);
    const std::string scriptMark = "<!-- @script-options -->";
    if (index.find(scriptMark) == std::string::npos)
        throw std::runtime_error("index.html has no " + scriptMark + " mark");
    replace_all(index, scriptMark, script_options(scripts));
    orv::tools::WebFonts webFonts;
    if (!fonts.empty()) webFonts = orv::tools::collect_web_fonts(fonts, fontSubsets);
    std::string fontLinks = fonts.empty() ? "" : "<link rel=\"stylesheet\" href=\"fonts.css\">";
    std::string fontUrl = defines.count("ORV_FONT_URL") ? defines["ORV_FONT_URL"] : "";
    if (!fontUrl.empty()) fontLinks += "\n<link rel=\"stylesheet\" href=\"" + fontUrl + "\">";
    replace_all(index, "<!-- @font-stylesheet -->", fontLinks);

    std::vector<std::pair<std::string, std::string>> assets;  // path, content
    assets.emplace_back("/index.html", fill("index.html", index));
    assets.emplace_back("/global.css", fill("global.css", read_file(src / "global.css")));
    for (const auto& script : scripts)
        assets.emplace_back("/" + script, fill(script, read_file(src / script)));
    for (const auto& name : screenNames) {
        if (kTemplateOnlyScreens.count(name)) continue;
        const std::string path = "screens/" + name + ".html";
        assets.emplace_back("/" + path, fill(path, screens[name]));
    }
    if (!fonts.empty()) {
        assets.emplace_back("/fonts.css", webFonts.stylesheet);
        for (const auto& file : webFonts.files) assets.emplace_back("/fonts/" + file.name, file.data);
    }

    std::ostringstream cpp;
    cpp << "// Generated by pack_assets from src/; do not edit.\n"
           "#include \"shell/compiled_assets.hpp\"\n\nnamespace orv {\nnamespace {\n";
    for (size_t i = 0; i < assets.size(); ++i) {
        write_file(pageOut / assets[i].first.substr(1), assets[i].second);
        const std::string& path = assets[i].first;
        std::string packed = stored ? assets[i].second
                                    : brotli(assets[i].second, path.ends_with(".woff2") ? BROTLI_MODE_FONT : BROTLI_MODE_TEXT);
        cpp << "const unsigned char kAsset" << i << "[] = {";
        for (size_t j = 0; j < packed.size(); ++j) {
            if (j % 24 == 0) cpp << "\n";
            cpp << static_cast<unsigned>(static_cast<unsigned char>(packed[j])) << ",";
        }
        cpp << "};\n";
    }
    cpp << "const CompiledAsset kAssets[] = {\n";
    for (size_t i = 0; i < assets.size(); ++i)
        cpp << "  {\"" << assets[i].first << "\", \"" << mime_for(assets[i].first) << "\", kAsset"
            << i << ", sizeof(kAsset" << i << "), " << assets[i].second.size() << "u},\n";
    cpp << "};\n}  // namespace\n\nstd::span<const CompiledAsset> compiled_assets() { return kAssets; }\n\n}  // namespace orv\n";
    write_file(cppOut, cpp.str());
    return 0;
} catch (const std::exception& e) {
    std::cerr << "pack_assets: " << e.what() << "\n";
    return 1;
}
