// Unpacking while the archive arrives: the streaming reader against real archives fed
// in pieces, compared with parallel and in-order unpacking, and the archives it must
// refuse or leave to unpacking after the download.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "folder_snapshot.hpp"
#include "zip/archive_source.hpp"
#include "unpack/growing_archive.hpp"
#include "unpack/streaming_unpack.hpp"
#include "unpack/unpack.hpp"
#include "zip/reader.hpp"
#include "platform/file.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
namespace fs = std::filesystem;
using Status = StreamingUnpack::Status;
using Verdict = StreamingUnpack::Check::Verdict;

namespace {

// Writes an archive into a file piece by piece, telling the GrowingArchive after every
// piece, as a download does.
class Feeder {
public:
    // open() returns a value that tests true on failure, so a file that cannot be created ends the
    // test here. The constructor empties the file, and writing starts at its beginning.
    Feeder(const fs::path& file, GrowingArchive& archive) : archive_(archive) {
        if (file_.open(file, platform::File::Open::CreateOrTruncate)) throw std::runtime_error("cannot create");
    }
    // Feeds the bytes [from, to). The writes go one after another, so the first call must start at
    // 0 and the next where the last one stopped. `piece` must not be 0, or the loop would never
    // advance. With 10000 bytes and pieces of 4099 the writes are 4099, 4099 and 1802 bytes long.
    void feed(const std::string& bytes, std::size_t from, std::size_t to, std::size_t piece) {
        for (std::size_t pos = from; pos < to; pos += piece) {
            const std::size_t n = std::min(piece, to - pos);
            if (file_.write(bytes.data() + pos, n)) throw std::runtime_error("cannot write");
            // The archive is told the total length so far, not the length of the piece: 4099,
            // 8198, then 10000 in the example above. It comes after the write, so a length is
            // announced only for bytes already handed to the file.
            archive_.grew_to(pos + n);
        }
    }

private:
    platform::File file_;
    // Not owned: the archive must outlive the Feeder.
    GrowingArchive& archive_;
};

// `status` and `reason` come from run(), while the archive was still growing; `check` comes from
// finish(), once the central directory could be read.
struct StreamOutcome {
    Status status;
    std::string reason;
    StreamingUnpack::Check check;
};

// Streams `bytes` into dest while a feeder thread writes them in pieces; once the
// archive is complete, checks the result against its central directory.
StreamOutcome stream_archive(const std::string& bytes, const fs::path& dest, std::size_t piece = 4099,
                             UnpackOptions options = {}) {
    // The download has a folder of its own, so partial.zip never turns up in a snapshot of dest.
    test::TempDir download;
    const fs::path file = download.path() / "partial.zip";
    // The file must exist before the reader opens it. The Feeder then opens the same path and
    // truncates it, which changes nothing in an empty file.
    test::write_file(file, "");
    FileArchiveSource reader(file);
    GrowingArchive archive(reader);
    Feeder feeder(file, archive);
    // finish() follows the last piece and says that no more bytes will come. Without it a reader
    // waiting for more could not tell a slow download from one that has ended.
    std::thread feeding([&] {
        feeder.feed(bytes, 0, bytes.size(), piece);
        archive.finish();
    });
    StreamingUnpack unpack(archive, dest, options);
    // Values in braces are evaluated from left to right, so run() has returned before reason() is
    // read. Keep the members in this order.
    StreamOutcome outcome{unpack.run(), unpack.reason(), {}};
    // run() may stop early, for example on a damaged entry, while pieces are still being written.
    // Joining first makes sure that the file is whole before its directory is read.
    feeding.join();
    FileArchiveSource complete(file);
    // The directory is read whatever run() returned, so `bytes` must hold a readable one. An
    // archive cut short cannot go through this function.
    outcome.check = unpack.finish(read_central_directory(complete));
    return outcome;
}

// A failed unpacking is reported but does not stop the function: the caller still gets a snapshot
// of whatever was written and compares that too.
std::map<std::string, std::string> unpack_in_order(const std::string& bytes, const fs::path& dest) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(test::succeeded(unpack_archive_in_order(src, read_central_directory(src), dest)));
    return test::folder_snapshot(dest);
}

std::map<std::string, std::string> unpack_parallel(const std::string& bytes, const fs::path& dest,
                                                   UnpackOptions options) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(test::succeeded(unpack_archive(src, read_central_directory(src), dest, options)));
    return test::folder_snapshot(dest);
}

// Bytes that do not compress but are the same on every run for the same seed. Each step multiplies
// and adds modulo 2^32 and keeps the top 8 bits, as the low bits of such a generator repeat soon.
// Seed 3 gives 1018897798 first, whose top byte is 60.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    return s;
}

// The files of the method tests: small and large (larger than a small whole-entry
// budget), empty, incompressible, nested, plus a folder of its own.
const std::vector<std::pair<std::string, std::string>>& sample_files() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"readme.txt", test::sample_text(1500, 1)},
        {"data/level1.pak", test::sample_text(800000, 2)},
        {"data/empty.cfg", ""},
        {"data/sub/noise.bin", noise(150000, 3)},
        {"bin/game.exe", test::sample_text(300000, 4)},
    };
    return files;
}

// Folders are keys with a trailing slash and no data. Those that hold files are listed by hand, so
// a file added to sample_files() in a new folder needs its folder added here; "saves/" holds no
// file at all.
std::map<std::string, std::string> expected_snapshot() {
    std::map<std::string, std::string> out = {{"data/", ""}, {"data/sub/", ""}, {"bin/", ""}, {"saves/", ""}};
    for (const auto& [name, data] : sample_files()) out[name] = data;
    return out;
}

// `method` and `descriptors` apply to the files, the empty one included. The folder entry stays
// stored and without a descriptor, since a stored entry with a descriptor cannot be streamed.
std::string fixture_archive(std::uint16_t method, bool zip64, bool descriptors) {
    std::vector<test::FixtureEntry> entries;
    entries.push_back({"saves/", "", 0});
    for (const auto& [name, data] : sample_files()) {
        test::FixtureEntry e{name, data, method};
        e.data_descriptor = descriptors;
        entries.push_back(e);
    }
    return test::build_zip(entries, zip64);
}

// 7-Zip writes Deflate64, which nothing else here can.
std::string seven_zip_archive(const fs::path& work, const char* method) {
    const std::string tool = test::seven_zip_command();
    if (tool.empty()) throw std::runtime_error("7-Zip is not installed");
    const fs::path src = work / "src";
    // Creates src as well, which the first file needs. The empty folder has to reach the archive
    // to match expected_snapshot().
    fs::create_directories(src / "saves");
    for (const auto& [name, data] : sample_files()) {
        fs::create_directories((src / name).parent_path());
        test::write_file(src / name, data);
    }
    const fs::path zip = work / "7z.zip";
    // Packing "." from inside src keeps the names relative to it. The archive is written next to
    // src, not in it, so it cannot pack itself.
    if (test::run_command("cd '" + src.string() + "' && " + tool + " a -bso0 -bsp0 -tzip -mm=" + method + " '" +
                          zip.string() + "' . >/dev/null") != 0)
        throw std::runtime_error("7-Zip failed");
    return test::read_file(zip);
}

}  // namespace

// Each archive is unpacked in four ways, and each result is compared with the expected tree rather
// than with the other results, so a mistake common to all four still shows.
TEST(ZipStreaming, StreamingParallelAndInOrderGiveTheSameBytesForEveryMethod) {
    test::TempDir work;
    // The archives are functions, so each is built in its own turn of the loop, when the trace
    // already names the case.
    const struct {
        const char* label;
        std::function<std::string()> archive;
    } cases[] = {
        {"stored", [] { return fixture_archive(0, false, false); }},
        {"Deflate", [] { return fixture_archive(8, false, false); }},
        {"Deflate with data descriptors", [] { return fixture_archive(8, false, true); }},
        {"Deflate, ZIP64 with data descriptors", [] { return fixture_archive(8, true, true); }},
        {"Deflate64", [&] { return seven_zip_archive(work.path() / "d64", "Deflate64"); }},
        {"BZIP2", [] { return fixture_archive(12, false, false); }},
        {"LZMA", [] { return fixture_archive(14, false, false); }},
        {"Zstandard", [] { return fixture_archive(93, false, false); }},
        {"XZ", [] { return fixture_archive(95, true, false); }},
    };
    UnpackOptions many_workers;
    many_workers.workers = 4;
    UnpackOptions small_budget;  // the large entries stream even when they are Deflate
    small_budget.workers = 3;
    // 786432 bytes, just under the 800000 asked for data/level1.pak.
    small_budget.whole_entry_memory = 3 * 256 * 1024;
    const auto expected = expected_snapshot();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bytes = c.archive();
        // A folder per case: files left by an earlier case would hide one that this case failed to
        // write.
        const fs::path base = work.path() / std::to_string(n++);
        // The trees hold over a megabyte of data. Comparing with == inside EXPECT_TRUE keeps a
        // failure from printing both of them.
        EXPECT_TRUE(unpack_in_order(bytes, base / "in-order") == expected);
        EXPECT_TRUE(unpack_parallel(bytes, base / "parallel", many_workers) == expected);
        EXPECT_TRUE(unpack_parallel(bytes, base / "small-budget", small_budget) == expected);
        // Pieces of 4099 bytes shift by 3 against a 4096-byte grid each time, so the pieces end at
        // varying places in headers and data.
        const auto streamed = stream_archive(bytes, base / "streamed", 4099, small_budget);
        EXPECT_EQ(streamed.status, Status::ReachedDirectory) << streamed.reason;
        EXPECT_EQ(streamed.check.verdict, Verdict::Complete) << streamed.check.message;
        EXPECT_TRUE(test::folder_snapshot(base / "streamed") == expected);
    }
}

TEST(ZipStreaming, UnpacksArchivesThatInfoZipWritesWithDataDescriptors) {
    test::TempDir work;
    const fs::path src = work.path() / "src";
    for (const auto& [name, data] : sample_files()) {
        fs::create_directories((src / name).parent_path());
        test::write_file(src / name, data);
    }
    // The first zip packs everything; the second runs after chmod on the same archive and replaces
    // the entries under bin, so that game.exe is recorded with its executable bit.
    ASSERT_EQ(test::run_command("cd '" + src.string() + "' && zip -q -r -fd '" + (work.path() / "fd.zip").string() +
                                "' . && chmod +x bin/game.exe && zip -q -r -fd '" +
                                (work.path() / "fd.zip").string() + "' bin"), 0);
    const auto streamed = stream_archive(test::read_file(work.path() / "fd.zip"), work.path() / "out", 1000);
    EXPECT_EQ(streamed.status, Status::ReachedDirectory) << streamed.reason;
    ASSERT_EQ(streamed.check.verdict, Verdict::Complete) << streamed.check.message;
    for (const auto& [name, data] : sample_files()) EXPECT_EQ(test::read_file(work.path() / "out" / name), data) << name;
    // The executable bit lives only in the central directory; finish() applies it.
    struct stat st {};
    ASSERT_EQ(::stat((work.path() / "out/bin/game.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(ZipStreaming, UnpacksEachEntryAsSoonAsItsDataIsThere) {
    test::TempDir work;
    const std::string first = test::sample_text(200000, 5);
    const std::string bytes =
        test::build_zip({{"first.txt", first, 8}, {"second.bin", noise(300000, 6), 0}});
    const fs::path file = work.path() / "partial.zip";
    test::write_file(file, "");
    FileArchiveSource reader(file);
    GrowingArchive archive(reader);
    Feeder feeder(file, archive);
    StreamingUnpack unpack(archive, work.path() / "out");
    // The future is declared after the objects its thread uses, so it is destroyed first, and its
    // destructor waits for the thread before they go.
    auto running = std::async(std::launch::async, [&] { return unpack.run(); });

    // Only the first entry and the next local header have arrived.
    const std::size_t second_header = bytes.find("PK\x03\x04", 4);
    // The fixed part of a local header is 30 bytes and the name follows it. The reader thus has
    // the second entry's header without its name and must wait.
    feeder.feed(bytes, 0, second_header + 30, 777);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The file may be seen half written, so the loop waits for the full text, not for the file to
    // appear. The check after the loop tells success from a passed deadline.
    while (test::read_file(work.path() / "out/first.txt") != first && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::read_file(work.path() / "out/first.txt"), first);
    // A zero wait only asks whether run() has returned; a timeout means it is still waiting for
    // the rest of the second entry.
    EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "it stopped early";

    feeder.feed(bytes, second_header + 30, bytes.size(), 777);
    archive.finish();
    ASSERT_EQ(running.get(), Status::ReachedDirectory);
    FileArchiveSource complete(file);
    EXPECT_EQ(unpack.finish(read_central_directory(complete)).verdict, Verdict::Complete);
}

// Patches the central-directory record of the entry named `name`: `field` is the
// record offset of the bytes to overwrite.
std::string patch_directory(std::string bytes, const std::string& name, std::size_t field, const std::string& with) {
    // A directory record has 46 fixed bytes, then the name. The name is compared as a prefix, so
    // no earlier record's name may begin with it.
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        if (bytes.compare(at + 46, name.size(), name) == 0) {
            // As many bytes go in as come out, so the offsets in the archive stay right. Size
            // "\x11\x11" at field 24, for instance, turns 20000 (0x4E20) into 4369 (0x1111).
            bytes.replace(at + field, with.size(), with);
            return bytes;
        }
    }
    throw std::runtime_error("no directory record for " + name);
}

TEST(ZipStreaming, RejectsEntriesThatDisagreeWithTheCentralDirectory) {
    const std::string text = test::sample_text(20000, 8);
    const std::string good = test::build_zip({{"ok.txt", "fine", 8}, {"game/data.pak", text, 8}});
    const struct {
        const char* label;
        std::string archive;
        const char* named;
    } cases[] = {
        {"another name in the local header",
         test::build_zip({{"ok.txt", "fine", 8}, {"game/data.pak", text, 8, 0, 0, "", false, false, "game/evil.pak"}}),
         "game/data.pak"},
        {"another CRC-32 in the directory", patch_directory(good, "game/data.pak", 16, "\x01\x02\x03\x04"),
         "game/data.pak"},
        {"another size in the directory", patch_directory(good, "game/data.pak", 24, "\x11\x11"), "game/data.pak"},
        {"another method in the directory", patch_directory(good, "game/data.pak", 10, std::string("\x0c\x00", 2)),
         "game/data.pak"},
        {"an entry the directory leaves out",
         test::build_zip({{"ok.txt", "fine", 8}, {"hidden.dll", "planted", 0, 0, 0, "", false, false, "", false}}),
         "hidden.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        const auto streamed = stream_archive(c.archive, dir.path(), 512);
        // The stream itself must succeed: the disagreement comes out only when finish() compares
        // what was written with the directory.
        ASSERT_EQ(streamed.status, Status::ReachedDirectory) << streamed.reason;
        EXPECT_EQ(streamed.check.verdict, Verdict::Failed);
        // The message means that the named file in the archive is damaged. The test depends on its
        // exact wording and on the name the case expects.
        EXPECT_NE(streamed.check.message.find(std::string("Файл \"") + c.named + "\" в архиве повреждён"),
                  std::string::npos)
            << streamed.check.message;
    }
}

TEST(ZipStreaming, LeavesWhatItCannotStreamToUnpackingAfterTheDownload) {
    const std::string text = test::sample_text(50000, 9);
    auto entry = [&](std::uint16_t method, std::uint16_t flags, bool descriptor) {
        test::FixtureEntry e{"game/data.pak", text, method, flags};
        e.data_descriptor = descriptor;
        return e;
    };
    std::string truncated = test::build_zip({{"a.txt", text, 8}, {"b.txt", text, 8}});
    // Both entries take about the same space and the directory follows them, so half of the
    // archive ends inside the second entry.
    truncated.resize(truncated.size() / 2);
    const struct {
        const char* label;
        std::string archive;
        Status status;
    } cases[] = {
        {"a stored entry with a data descriptor", test::build_zip({{"ok.txt", "x", 0}, entry(0, 0, true)}),
         Status::Unstreamable},
        {"BZIP2 with a data descriptor", test::build_zip({entry(12, 0, true)}), Status::Unstreamable},
        {"an encrypted entry", test::build_zip({{"ok.txt", "x", 0}, entry(0, 1, false)}), Status::Unstreamable},
        {"bytes before the first entry", "MZ stub" + test::build_zip({{"ok.txt", "x", 0}}), Status::Unstreamable},
        {"a file where a folder must go",
         test::build_zip({{"data", "file", 0}, {"data/level.pak", "x", 0}}), Status::Unstreamable},
        {"an archive that ends early", truncated, Status::Incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        MemoryArchiveSource bytes(reinterpret_cast<const std::uint8_t*>(c.archive.data()), c.archive.size());
        GrowingArchive archive(bytes);
        // All bytes are announced and the end declared before run(), so no feeder thread is
        // needed. stream_archive() would not do, as it reads the directory, which the truncated
        // archive lacks.
        archive.grew_to(c.archive.size());
        archive.finish();
        StreamingUnpack unpack(archive, dir.path());
        EXPECT_EQ(unpack.run(), c.status) << unpack.reason();
        // Whatever the directory says, the caller is told to unpack after the download.
        EXPECT_EQ(unpack.finish({}).verdict, Verdict::Fallback);
    }
}

TEST(ZipStreaming, AStreamedEntryThatFailsLeavesTheVerdictToUnpackingAfterTheDownload) {
    test::TempDir dir;
    const std::string text = test::sample_text(30000, 10);
    const std::string bytes = test::build_zip({{"ok.txt", "x", 8}, {"bad.pak", text, 8, 0, 0, "", true}});
    const auto streamed = stream_archive(bytes, dir.path());
    EXPECT_EQ(streamed.status, Status::Failed);
    EXPECT_EQ(streamed.check.verdict, Verdict::Fallback);
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Unpacks over what the stream left in the same folder. This second pass has to fail too, and
    // its message must name the entry.
    const Outcome<> unpacked = unpack_archive(src, read_central_directory(src), dir.path());
    ASSERT_FALSE(unpacked.ok());
    EXPECT_NE(unpacked.failure_text().find("\"bad.pak\""), std::string::npos) << unpacked.failure_text();
}

TEST(ZipStreaming, StopsWhenCancelledOrAbandonedWhileWaitingForBytes) {
    const std::string bytes = test::build_zip({{"a.txt", test::sample_text(100000, 11), 8}, {"b.txt", "b", 8}});
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "abandoned");
        test::TempDir dir;
        MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // The token goes both to the archive, where run() waits for bytes, and to the unpacking
        // options.
        CancelToken cancel_token;
        GrowingArchive archive(src, &cancel_token);
        // A third of the archive lies within a.txt, as b.txt is tiny. finish() is never called, so
        // only cancel() or abandon() can end the wait.
        archive.grew_to(bytes.size() / 3);
        UnpackOptions options;
        options.cancel = &cancel_token;
        StreamingUnpack unpack(archive, dir.path(), options);
        auto running = std::async(std::launch::async, [&] { return unpack.run(); });
        if (cancel) cancel_token.cancel();
        else archive.abandon();
        ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(running.get(), cancel ? Status::Cancelled : Status::Interrupted);
    }
}

TEST(ZipStreaming, TheLocalHeaderAndTheDirectoryAgreeOnANameReadAsText) {
    const std::string cp866 = "\x8F\x90\x88\x82\x85\x92.txt";  // "ПРИВЕТ.txt" from a Russian Windows
    const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(cp866.data()), uInt(cp866.size()));
    // Field id 0x7075 and length, low byte first, then version 1. The new name takes 23 bytes in
    // UTF-8 (9 letters of 2 bytes, a space and ".txt"), so the length is 5 + 23 = 28 and its high
    // byte is 0.
    std::string field = {char(0x75), char(0x70), char(5 + std::strlen("Привет мир.txt")), 0, 1};
    // The CRC-32 is that of the name as stored, in code page 866. It ties the field to that name:
    // a field whose CRC does not match is ignored.
    for (int i = 0; i < 4; ++i) field += char((crc >> (8 * i)) & 0xFF);
    field += "Привет мир.txt";

    // The local header holds the name in UTF-8, the directory in code page 866: one text.
    test::FixtureEntry other_bytes{cp866, "hello", 8};
    other_bytes.local_name = "ПРИВЕТ.txt";
    {
        test::TempDir dir;
        const auto streamed = stream_archive(test::build_zip({other_bytes}), dir.path());
        ASSERT_EQ(streamed.status, Status::ReachedDirectory) << streamed.reason;
        EXPECT_EQ(streamed.check.verdict, Verdict::Complete) << streamed.check.message;
        EXPECT_EQ(test::read_file(dir.path() / "ПРИВЕТ.txt"), "hello");
    }
    // Only the directory carries the Unicode Path field: the stream wrote the file under
    // the other name, so the archive is unpacked again after the download.
    test::FixtureEntry field_in_directory{cp866, "hello", 8};
    field_in_directory.extra = field;
    std::string archive = test::build_zip({field_in_directory});
    // The only entry starts at 0, so its extra data begins at 30 + 10 = 40, with the low byte of
    // the field id. The id becomes 0x7076 in the local header, while the directory keeps 0x7075.
    archive[30 + cp866.size()] = 0x76;  // the local header's field becomes one nobody knows
    test::TempDir dir;
    const auto streamed = stream_archive(archive, dir.path());
    ASSERT_EQ(streamed.status, Status::ReachedDirectory) << streamed.reason;
    EXPECT_EQ(streamed.check.verdict, Verdict::Fallback);
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    // A fresh folder, because the first one already holds the file under the name the stream gave
    // it.
    test::TempDir again;
    ASSERT_TRUE(test::succeeded(unpack_archive(src, read_central_directory(src), again.path())));
    EXPECT_EQ(test::read_file(again.path() / "Привет мир.txt"), "hello");
}
