// Archives as real tools write them (Info-ZIP zip, 7-Zip, bsdtar, Python's zipfile)
// and the shapes they take in the wild (a self-extracting stub, padding after the end
// record, names in code page 866, the Info-ZIP Unicode Path field, ZIP64): the
// launcher must unpack each to the same tree as bsdtar does, names as UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "folder_snapshot.hpp"
#include "unpack/growing_archive.hpp"
#include "unpack/streaming_unpack.hpp"
#include "unpack/unpack.hpp"
#include "zip/archive_source.hpp"
#include "zip/reader.hpp"
#include "zip/zip_error.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
namespace fs = std::filesystem;
using Verdict = StreamingUnpack::Check::Verdict;

namespace {

// --- making the archives -----------------------------------------------------------

// A tool the fixtures need; CI installs them all (scripts/install-deps.sh).
std::string require_tool(const std::string& command, const char* package) {
    if (test::run_command("command -v " + command + " >/dev/null 2>&1") != 0)
        throw std::runtime_error(command + " is not installed (Debian package " + package +
                                 ", see scripts/install-deps.sh)");
    return command;
}

void run_or_throw(const std::string& command) {
    if (const int status = test::run_command(command); status != 0)
        throw std::runtime_error("command failed (status " + std::to_string(status) + "): " + command);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The game folder the tool-made archives hold: nested folders, an empty one, an empty
// file, a Cyrillic name and a few hundred KiB of text that compresses well.
const std::vector<std::pair<std::string, std::string>>& game_files() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"readme.txt", test::sample_text(1500, 1)},
        {"data/levels/level1.txt", test::sample_text(300000, 2)},
        {"data/levels/deep/config.ini", "[game]\nspeed=3\n"},
        {"data/Карта уровня.txt", test::sample_text(4000, 3)},
        {"data/empty.cfg", ""},
    };
    return files;
}

fs::path write_game_folder(const fs::path& work) {
    const fs::path root = work / "game";
    fs::create_directories(root / "saves");  // stays empty
    for (const auto& [name, data] : game_files()) {
        fs::create_directories((root / name).parent_path());
        test::write_file(root / name, data);
    }
    return root;
}

void info_zip(const fs::path& work, const fs::path& archive) {
    const std::string zip = require_tool("zip", "zip");
    run_or_throw("cd " + quoted(write_game_folder(work)) + " && " + zip + " -q -r " + quoted(archive) + " .");
}

// 7-Zip marks folders with a trailing slash and the DOS folder attribute, and sets the
// UTF-8 flag only on names that are not ASCII.
void seven_zip(const fs::path& work, const fs::path& archive) {
    const std::string tool = test::seven_zip_command();
    if (tool.empty()) throw std::runtime_error("7-Zip is not installed (Debian package 7zip)");
    run_or_throw("cd " + quoted(write_game_folder(work)) + " && " + tool + " a -bso0 -bsp0 -tzip " + quoted(archive) +
                 " . >/dev/null");
}

// Names start with "./"; every file's sizes and CRC-32 follow its data in a data
// descriptor.
void bsdtar_zip(const fs::path& work, const fs::path& archive) {
    const std::string bsdtar = require_tool("bsdtar", "libarchive-tools");
    run_or_throw("cd " + quoted(write_game_folder(work)) + " && " + bsdtar + " --format zip -cf " + quoted(archive) +
                 " .");
}

void python_zip(const fs::path& work, const fs::path& archive, const std::string& script) {
    const std::string python = require_tool("python3", "python3");
    const fs::path file = work / "make_zip.py";
    test::write_file(file, "import io, sys, zipfile\n" + script);
    run_or_throw(python + " " + quoted(file) + " " + quoted(archive));
}

// A folder marked only by its attributes: no trailing slash on its name.
std::string folder_by_attributes_script(int create_system, const char* external_attr) {
    return "def folder(name):\n"
           "    info = zipfile.ZipInfo(name)\n"
           "    info.create_system = " + std::to_string(create_system) + "\n"
           "    info.external_attr = " + external_attr + "\n"
           "    return info\n"
           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    z.writestr(folder('data'), b'')\n"
           "    z.writestr('data/file.txt', b'level data ' * 200)\n"
           "    z.writestr(folder('saves'), b'')\n"
           "    z.writestr(folder('bin'), b'')\n"
           "    z.writestr('bin/run.sh', b'#!/bin/sh\\n')\n";
}

// Written to a stream without seeking, as jar tools do: every entry, stored ones too,
// gets a data descriptor.
const char* kUnseekableScript =
    "class Unseekable(io.RawIOBase):\n"
    "    def __init__(self, f): self.f = f\n"
    "    def writable(self): return True\n"
    "    def write(self, b): return self.f.write(b)\n"
    "with open(sys.argv[1], 'wb') as f:\n"
    "    with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "        z.writestr('META-INF/MANIFEST.MF', b'Manifest-Version: 1.0\\r\\n\\r\\n')\n"
    "        z.writestr('assets/', b'')\n"
    "        z.writestr('assets/text.txt', b'stream of words ' * 4000)\n"
    "        z.writestr(zipfile.ZipInfo('assets/icon.bin'), bytes(range(256)) * 8, zipfile.ZIP_STORED)\n"
    "        with z.open('game.cfg', 'w') as w:\n"
    "            w.write(b'speed=3\\n' * 500)\n";

// Bytes of a launcher stub: no "PK" in them, so nothing in the stub looks like a record.
std::string stub_bytes(std::size_t n) {
    std::string s = "MZ";
    std::uint32_t x = 7;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        const char c = static_cast<char>(x >> 24);
        s += c == 'P' ? 'Q' : c;
    }
    return s;
}

// A stub put before the archive as `cat stub archive` does: every offset in the
// archive is short by the stub's size.
constexpr std::size_t kStubSize = 5000;

void stub_before(const fs::path& work, const fs::path& archive) {
    info_zip(work, work / "inner.zip");
    test::write_file(archive, stub_bytes(kStubSize) + test::read_file(work / "inner.zip"));
}

// The same, with the offsets then adjusted by `zip -A`.
void stub_adjusted(const fs::path& work, const fs::path& archive) {
    stub_before(work, archive);
    run_or_throw(require_tool("zip", "zip") + " -q -A " + quoted(archive));
}

// Padding after the end record (bsdtar reads it as it is).
void padded(const fs::path& work, const fs::path& archive) {
    info_zip(work, work / "inner.zip");
    test::write_file(archive, test::read_file(work / "inner.zip") + std::string(3000, '\0') + "padding\n");
}

// A name of Cyrillic letters, digits and ASCII in code page 866.
std::string cp866(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if ((c & 0xE0) != 0xC0 || i + 1 >= utf8.size()) throw std::invalid_argument("not in code page 866: " + utf8);
        const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
        i += 2;
        if (cp >= 0x410 && cp <= 0x43F) out += static_cast<char>(0x80 + cp - 0x410);  // А..п
        else if (cp >= 0x440 && cp <= 0x44F) out += static_cast<char>(0xE0 + cp - 0x440);  // р..я
        else if (cp == 0x401) out += static_cast<char>(0xF0);  // Ё
        else if (cp == 0x451) out += static_cast<char>(0xF1);  // ё
        else throw std::invalid_argument("not in code page 866: " + utf8);
    }
    return out;
}

// An entry as Windows Explorer writes it on a Russian system: the name in code page
// 866 without the UTF-8 flag, DOS attributes (0x10 folder, 0x20 archive).
test::FixtureEntry dos_entry(const std::string& utf8_name, std::string data, std::uint16_t method = 8) {
    test::FixtureEntry e{cp866(utf8_name), std::move(data), method};
    e.made_by_host = 0;
    e.external_attributes = utf8_name.back() == '/' ? 0x10 : 0x20;
    return e;
}

// The Info-ZIP Unicode Path field: version 1, the CRC-32 of the stored name, the name
// in UTF-8.
std::string unicode_path_field(const std::string& stored_name, const std::string& utf8_name, bool matching = true) {
    std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(stored_name.data()), static_cast<uInt>(stored_name.size()));
    if (!matching) crc ^= 0x00010000;
    std::string field;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) field += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(0x7075, 2);
    put(static_cast<std::uint32_t>(5 + utf8_name.size()), 2);
    put(1, 1);
    put(crc, 4);
    return field + utf8_name;
}

void built(const fs::path& archive, const std::vector<test::FixtureEntry>& entries, bool zip64 = false) {
    test::write_file(archive, test::build_zip(entries, zip64));
}

void code_page_866(const fs::path&, const fs::path& archive) {
    built(archive, {
        dos_entry("ДАННЫЕ/", "", 0),
        dos_entry("ДАННЫЕ/ПРИВЕТ.txt", test::sample_text(5000, 4)),
        dos_entry("Ёлка и ёж 2.txt", "ёлка"),
        dos_entry("README.TXT", "readme", 0),
    });
}

void unicode_path(const fs::path&, const fs::path& archive) {
    auto named = [](const std::string& shown, const std::string& utf8, std::string data) {
        test::FixtureEntry e = dos_entry(shown, std::move(data));
        e.extra = unicode_path_field(e.name, utf8);
        return e;
    };
    built(archive, {
        named("ПРИВЕТ.txt", "Привет, мир.txt", "hello"),
        named("ДАННЫЕ/КАРТА.DAT", "Данные/Карта уровня.dat", test::sample_text(3000, 5)),
    });
}

void unicode_path_wrong_crc(const fs::path&, const fs::path& archive) {
    test::FixtureEntry e = dos_entry("ОТЧЁТ.txt", "report");
    e.extra = unicode_path_field(e.name, "other name.txt", false);
    built(archive, {e, dos_entry("README.TXT", "readme", 0)});
}

void zip64(const fs::path&, const fs::path& archive) {
    test::FixtureEntry described{"data/level.txt", test::sample_text(200000, 6), 8};
    described.data_descriptor = true;
    built(archive, {{"saves/", "", 0}, described, {"readme.txt", "readme", 0}, {"data/raw.bin", "raw", 0}}, true);
}

// --- the shapes --------------------------------------------------------------------

struct Shape {
    const char* name;  // the test's name
    const char* what;
    std::function<void(const fs::path& work, const fs::path& archive)> make;
    std::string bsdtar_options;
    // Paths bsdtar's tree must have, so that a reader that gets the name wrong cannot
    // agree with a bsdtar that does too.
    std::vector<std::string> expected_paths;
    // An entry that shows the shape a tool wrote (as the directory stores it), so that a
    // version of the tool that writes otherwise does not leave the case testing nothing new.
    std::function<bool(const ZipEntry&)> shaped_entry;
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

const char* const kCp866 = "--options hdrcharset=CP866";

std::vector<Shape> shapes() {
    auto python = [](std::string script) {
        return [script](const fs::path& work, const fs::path& archive) { python_zip(work, archive, script); };
    };
    const std::vector<std::string> game = {"saves/", "data/levels/deep/config.ini", "data/Карта уровня.txt",
                                           "data/empty.cfg"};
    const std::string cyrillic = "data/Карта уровня.txt";
    return {
        // Info-ZIP stores UTF-8 names as they are, without the UTF-8 flag.
        {"InfoZip", "Info-ZIP zip -r", info_zip, "", game,
         [=](const ZipEntry& e) { return e.name == cyrillic && !(e.flags & 0x0800); }},
        {"SevenZip", "7-Zip a -tzip", seven_zip, "", game,
         [](const ZipEntry& e) { return e.name == "saves/" && (e.external_attributes & 0x10); }},
        {"Bsdtar", "bsdtar --format zip, data descriptors", bsdtar_zip, "", game,
         [](const ZipEntry& e) { return e.name == "./data/levels/level1.txt" && (e.flags & 0x0008); }},
        {"DosFolderAttribute", "Python zipfile: folders marked only by the DOS attribute 0x10",
         python(folder_by_attributes_script(0, "0x10")), "", {"data/", "data/file.txt", "saves/", "bin/run.sh"}},
        {"UnixFolderMode", "Python zipfile: folders marked only by a Unix folder mode",
         python(folder_by_attributes_script(3, "0o40755 << 16")), "",
         {"data/", "data/file.txt", "saves/", "bin/run.sh"}},
        {"UnseekableStream", "Python zipfile on an unseekable stream, data descriptors", python(kUnseekableScript), "",
         {"META-INF/MANIFEST.MF", "assets/", "assets/icon.bin", "game.cfg"},
         [](const ZipEntry& e) { return e.name == "assets/icon.bin" && e.method == 0 && (e.flags & 0x0008); }},
        {"StubBefore", "a stub before the archive, offsets not adjusted", stub_before, "", game},
        {"StubAdjusted", "a stub before the archive, offsets adjusted by zip -A", stub_adjusted, "", game,
         [](const ZipEntry& e) { return e.local_header_offset == kStubSize; }},
        {"PaddingAfter", "padding after the end record", padded, "", game},
        {"CodePage866", "names in code page 866 without the UTF-8 flag", code_page_866, kCp866,
         {"ДАННЫЕ/", "ДАННЫЕ/ПРИВЕТ.txt", "Ёлка и ёж 2.txt", "README.TXT"}},
        // bsdtar takes the field's name only without hdrcharset.
        {"UnicodePathField", "code page 866 names with a Unicode Path field", unicode_path, "",
         {"Привет, мир.txt", "Данные/", "Данные/Карта уровня.dat"}},
        {"UnicodePathWrongCrc", "a Unicode Path field for another name is ignored", unicode_path_wrong_crc,
         kCp866, {"ОТЧЁТ.txt", "README.TXT"}},
        {"Zip64", "ZIP64 records from the fixture writer, a data descriptor", zip64, "",
         {"saves/", "data/level.txt", "data/raw.bin", "readme.txt"}},
    };
}

// --- unpacking and comparing ---------------------------------------------------------

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::vector<std::string> paths_of(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> out;
    for (const auto& [path, data] : tree) out.push_back(path);
    return out;
}

// The launcher's tree against bsdtar's: the same paths, every file the same bytes.
void expect_same_tree(const fs::path& launcher, const std::map<std::string, std::string>& reference) {
    const auto tree = test::folder_snapshot(launcher);
    EXPECT_EQ(paths_of(tree), paths_of(reference));
    std::vector<std::string> not_utf8;
    for (const auto& [path, data] : tree) {
        if (!valid_utf8(path)) not_utf8.push_back(path);
        const auto other = reference.find(path);
        if (other != reference.end() && other->second != data)
            ADD_FAILURE() << path << ": " << data.size() << " bytes differ from bsdtar's " << other->second.size();
    }
    EXPECT_EQ(not_utf8, std::vector<std::string>{}) << "names that are not UTF-8";
}

std::map<std::string, std::string> bsdtar_tree(const fs::path& archive, const std::string& options, const fs::path& dest) {
    const std::string bsdtar = require_tool("bsdtar", "libarchive-tools");
    fs::create_directories(dest);
    run_or_throw("cd " + quoted(dest) + " && LC_ALL=C.UTF-8 " + bsdtar + " " + options + " -xf " + quoted(archive));
    return test::folder_snapshot(dest);
}

Outcome<> unpack_whole(const fs::path& archive, const fs::path& dest) {
    FileArchiveSource source(archive);
    if (!source.is_open()) return Failure{"cannot open " + archive.string()};
    try {
        return unpack_archive(source, read_central_directory(source), dest);
    } catch (const ZipError& e) {
        return Failure{std::string("ZipError: ") + e.what()};
    }
}

// The archive complete at once through the path that unpacks while it downloads.
StreamingUnpack::Check unpack_streamed(const fs::path& archive, const fs::path& dest) {
    FileArchiveSource source(archive);
    if (!source.is_open()) return {Verdict::Failed, "cannot open " + archive.string()};
    try {
        GrowingArchive growing(source);
        growing.grew_to(source.size());
        growing.finish();
        StreamingUnpack unpack(growing, dest);
        unpack.run();
        return unpack.finish(read_central_directory(source));
    } catch (const ZipError& e) {
        return {Verdict::Failed, std::string("ZipError: ") + e.what()};
    }
}

class RealArchives : public ::testing::TestWithParam<Shape> {};

}  // namespace

TEST_P(RealArchives, UnpackToTheTreeBsdtarGives) {
    const Shape& shape = GetParam();
    SCOPED_TRACE(shape.what);
    test::TempDir work;
    const fs::path archive = work.path() / "archive.zip";
    std::map<std::string, std::string> reference;
    try {
        shape.make(work.path(), archive);
        reference = bsdtar_tree(archive, shape.bsdtar_options, work.path() / "bsdtar");
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    for (const auto& path : shape.expected_paths)
        ASSERT_EQ(reference.count(path), 1u) << "bsdtar's tree lacks " << path;
    if (shape.shaped_entry) {
        FileArchiveSource source(archive);
        try {
            const auto entries = read_central_directory(source);
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), shape.shaped_entry))
                << "the archive no longer has the shape this case is for";
        } catch (const ZipError& e) {
            ADD_FAILURE() << "ZipError: " << e.what();
        }
    }

    {
        SCOPED_TRACE("unpack_archive");
        const fs::path dest = work.path() / "whole";
        const Outcome<> unpacked = unpack_whole(archive, dest);
        EXPECT_TRUE(test::succeeded(unpacked));
        if (unpacked) expect_same_tree(dest, reference);
    }
    {
        const fs::path dest = work.path() / "streamed";
        const auto check = unpack_streamed(archive, dest);
        // Fallback: the launcher unpacks the complete archive again, checked above.
        SCOPED_TRACE(check.verdict == Verdict::Fallback ? "streamed, fallback: " + check.message
                                                        : std::string("streamed"));
        EXPECT_TRUE(check.verdict != Verdict::Failed) << "the streamed unpacking failed: " << check.message;
        if (check.verdict == Verdict::Complete) expect_same_tree(dest, reference);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RealArchives, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });
