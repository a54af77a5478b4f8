#pragma once
// Entry names and where they land below the install folder (nothing: the entry is
// skipped). One table for Linux and for Windows under Wine: an archive unpacks alike
// on both.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/path_text.hpp"
#include "unpack/plan.hpp"

namespace orv::test {

struct EntryNameCase {
    const char* name;
    std::optional<std::string> path;  // generic form
};

inline const EntryNameCase kEntryNameCases[] = {
    // Plain names, both separators, empty and "." parts.
    {"a/b.txt", "a/b.txt"},
    {"a\\b\\c.exe", "a/b/c.exe"},
    {"./x//y", "x/y"},
    {"a..b/c", "a..b/c"},
    {".hidden/x", ".hidden/x"},
    {"console/x", "console/x"},
    {"COM10", "COM10"},
    {"lpt", "lpt"},
    {"nul_file.txt", "nul_file.txt"},
    {"Данные/уровень 1.pak", "Данные/уровень 1.pak"},
    // Leaving the folder.
    {"../x", std::nullopt},
    {"a/../../b", std::nullopt},
    {"..\\x", std::nullopt},
    {"a/..", std::nullopt},
    {"..", std::nullopt},
    {"/abs", std::nullopt},
    {"\\abs", std::nullopt},
    {"\\\\server\\share\\x", std::nullopt},
    // A drive or a stream in any part.
    {"C:evil", std::nullopt},
    {"c:/evil", std::nullopt},
    {"data/D:evil.dll", std::nullopt},
    {"./D:x", std::nullopt},
    {"a/C:\\x", std::nullopt},
    {"game.exe:stream", std::nullopt},
    {"data/file.txt:$DATA", std::nullopt},
    // Device names, with or without an extension, in any case.
    {"nul.txt", std::nullopt},
    {"Com1", std::nullopt},
    {"data/CON", std::nullopt},
    {"prn.tar.gz", std::nullopt},
    {"aux", std::nullopt},
    {"LPT9.log", std::nullopt},
    {"bin/nul /x", std::nullopt},
    {"con.d/x", std::nullopt},
    // Parts that Windows would shorten.
    {"dir./x", std::nullopt},
    {"file.", std::nullopt},
    {"name ", std::nullopt},
    {"dir /x", std::nullopt},
    {"...", std::nullopt},
    // Control characters.
    {"a\tb", std::nullopt},
    {"line\nbreak.txt", std::nullopt},
    {"bell\x07", std::nullopt},
    {"del\x7F", std::nullopt},
    // The folder in which an update stages its files, in any case; elsewhere the name is plain.
    {".orv-update/files/game.exe", std::nullopt},
    {".ORV-Update\\journal.json", std::nullopt},
    {"./.orv-update", std::nullopt},
    {"data/.orv-update/x", "data/.orv-update/x"},
    {".orv-updates/x", ".orv-updates/x"},
};

// Judges every name of the table with the one function that decides.
inline void expect_entry_name_cases() {
    for (const auto& c : kEntryNameCases) {
        SCOPED_TRACE(c.name);
        const auto p = install::safe_relative_path(c.name);
        ASSERT_EQ(p.has_value(), c.path.has_value());
        if (p) EXPECT_EQ(platform::utf8_of(*p), platform::utf8_of(platform::path_of_utf8(*c.path).make_preferred()));
    }
    EXPECT_FALSE(install::safe_relative_path(std::string("a\0b", 3)));
}

}  // namespace orv::test
