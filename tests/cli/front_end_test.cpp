// What the library gives every front end: the header of a file to compress,
// filled from its name, its facts and a survey of its bytes, and the table
// of the programs' messages and the names of the statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "cli_support.h"
#include "zov/zov.h"

namespace {

using zovtest::Bytes;
using zovtest::bytesWithDistinctValues;
using zovtest::hex;

// Delivers the bytes, then fails (-1) once `failAt` of them have come: a
// file whose read fails there.
struct FailingSource final : zov::ByteSource {
    FailingSource(const Bytes& bytes, std::size_t failAfter) : data(bytes), failAt(failAfter) {}
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
        if (pos >= failAt) return -1;
        const std::size_t n = std::min({capacity, data.size() - pos, failAt - pos});
        std::copy_n(data.data() + pos, n, buffer);
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    const Bytes& data;
    std::size_t failAt;
    std::size_t pos = 0;
};

std::string encoded(const zov::FileHeader& header) {
    Bytes bytes(zov::HEADER_SIZE);
    zov::encodeHeader(header, bytes.data());
    return hex(bytes);
}

// DATA.TXT, changed on 17 May 1992 at 14:30:20, with the archive attribute.
const zov::FileFacts DATA_TXT{0x0020, {0x18B1, 0x73CA}};

TEST(FillHeader, NameFactsAndSurvey) {
    // The 101st distinct value comes last, past the first block of the survey.
    Bytes late(200000, 'a');
    for (int v = 0; v < 101; ++v) late[late.size() - 101 + static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    const struct {
        const char* what;
        std::string name;
        zov::FileFacts facts;
        Bytes bytes;
        std::string header;
    } cases[] = {
        {"100 values", "DATA.TXT", DATA_TXT, bytesWithDistinctValues(5000, 100, 1),
         "91 4A 2E 54 58 54 B1 18 CA 73 20 80"},
        {"101 values", "DATA.TXT", DATA_TXT, bytesWithDistinctValues(5000, 101, 2),
         "91 4A 2E 54 58 54 B1 18 CA 73 20 00"},
        {"101st value at the end", "DATA.TXT", DATA_TXT, late, "91 4A 2E 54 58 54 B1 18 CA 73 20 00"},
        {"empty", "prog.h", DATA_TXT, {}, "91 4A 2E 48 00 00 B1 18 CA 73 20 80"},
        {"no dot, in a directory", "v1.2/readme", {0x0021, {0x0021, 0}}, {'x'}, "91 4A 2E 20 20 20 21 00 00 00 21 80"},
        // A flag among the given attributes is not taken; the survey sets it.
        {"given flag", "x.a", {0x8020, {}}, bytesWithDistinctValues(300, 256, 3), "91 4A 2E 41 00 00 00 00 00 00 20 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zov::MemorySource source(c.bytes.data(), c.bytes.size());
        zov::FileHeader header;
        header.attributes = 0xFFFF;
        EXPECT_EQ(zov::fillHeader(c.name, c.facts, &source, header), zov::Status::ok);
        EXPECT_EQ(encoded(header), c.header);
        std::uint8_t after;
        EXPECT_EQ(source.read(&after, 1), 0) << "the survey stopped before the end";
    }
}

// Without a source, and when the source fails, the header holds the name and
// the facts with the flag clear.
TEST(FillHeader, NoSurveyOrAFailedOneLeavesTheFlagClear) {
    const Bytes small = bytesWithDistinctValues(100000, 10, 4);
    for (const std::uint16_t attributes : {std::uint16_t{0x0021}, std::uint16_t{0x8021}}) {
        const zov::FileFacts facts{attributes, {0x18B1, 0x73CA}};
        const std::string expected = "91 4A 2E 54 58 54 B1 18 CA 73 21 00";
        zov::FileHeader header;
        header.attributes = 0x8000;
        EXPECT_EQ(zov::fillHeader("DATA.TXT", facts, nullptr, header), zov::Status::ok);
        EXPECT_EQ(encoded(header), expected) << "no source";
        for (const std::size_t failAt : {std::size_t{0}, std::size_t{70000}}) {
            FailingSource failing(small, failAt);
            header.attributes = 0x8000;
            EXPECT_EQ(zov::fillHeader("DATA.TXT", facts, &failing, header), zov::Status::readError);
            EXPECT_EQ(encoded(header), expected) << "failed after " << failAt;
        }
    }
}

// The names are what front ends key their texts by, so they stay; the texts
// are what the programs print.
TEST(MessageTable, NamesAndTexts) {
    const struct {
        zov::Message message;
        const char* name;
        const char* text;
    } table[] = {
        {zov::Message::zovUsage, "zovUsage", "ZOV [infile] should do it..."},
        {zov::Message::recompress, "recompress", "Not smart to re-compress ZOV file."},
        {zov::Message::fileOpenError, "fileOpenError", "File open error"},
        {zov::Message::vozUsage, "vozUsage", "VOZ [infile] should do it..."},
        {zov::Message::noZovFile, "noZovFile", "No ZOV file specified."},
        {zov::Message::cannotOpen, "cannotOpen", "Cannot open "},
        {zov::Message::cannotReadInput, "cannotReadInput", "Cannot read from inputfile."},
        {zov::Message::notZovFile, "notZovFile", "This is not a valid ZOV file."},
        {zov::Message::cannotReadInfo, "cannotReadInfo", "Cannot read file info."},
        {zov::Message::unsafeName, "unsafeName", "Unsafe file name in ZOV file."},
        {zov::Message::sameFile, "sameFile", "Output file is the input file."},
        {zov::Message::cannotCreate, "cannotCreate", "Cannot create "},
        {zov::Message::badInputFile, "badInputFile", "Bad input file"},
        {zov::Message::outOfMemory, "outOfMemory", "MAE"},
        {zov::Message::readError, "readError", "Read error on input file."},
        {zov::Message::writeError, "writeError", "Write error on output file."},
    };
    ASSERT_EQ(std::size(table), static_cast<std::size_t>(zov::MESSAGE_COUNT));
    for (const auto& entry : table) {
        EXPECT_STREQ(zov::messageName(entry.message), entry.name);
        EXPECT_STREQ(zov::messageText(entry.message), entry.text);
    }
    for (const int outside : {-1, zov::MESSAGE_COUNT}) {
        EXPECT_STREQ(zov::messageName(static_cast<zov::Message>(outside)), "");
        EXPECT_STREQ(zov::messageText(static_cast<zov::Message>(outside)), "");
    }
}

// A front end lists the statuses by number: each below STATUS_COUNT has a
// name of its own.
TEST(MessageTable, StatusNamesByNumber) {
    std::set<std::string> names;
    for (int i = 0; i < zov::STATUS_COUNT; ++i) {
        const std::string name = zov::statusName(static_cast<zov::Status>(i));
        EXPECT_NE(name, "unknown") << i;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(zov::STATUS_COUNT));
    EXPECT_STREQ(zov::statusName(static_cast<zov::Status>(zov::STATUS_COUNT)), "unknown");
    EXPECT_STREQ(zov::statusName(zov::Status::writeError), "write error");
}

}  // namespace
