// Known answers: the compressed files in tests/data/golden/ were written by an
// independent implementation of the format for the files in inputs/. Each
// must come out of the compressor byte for byte and decode back to its input.
// The files of tests/data/corpus/ must round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_files.h"
#include "zov/zov.h"

namespace zov {
namespace {

using namespace test_files;

// The header the known answers were made with: the extension from the bare
// file name, 17 May 1992 14:30:20, the archive attribute.
FileHeader goldenHeader(const std::string& name) {
    FileHeader h;
    const auto dot = name.find('.');
    if (dot == std::string::npos) {
        std::memcpy(h.extension, ".   ", 4);
    } else {
        std::memset(h.extension, 0, 4);
        for (std::size_t i = 0; i < 4 && dot + i < name.size(); ++i) {
            char c = name[dot + i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            h.extension[i] = static_cast<std::uint8_t>(c);
        }
    }
    h.date = 0x18B1;
    h.time = 0x73CA;
    h.attributes = 0x20;
    return h;
}

std::string compressedName(const std::string& name) { return name.substr(0, name.find('.')) + ".ZOV"; }

// The input that was read-only: attribute 0x21, flag clear, count limit 255
// whatever its alphabet.
const std::string READ_ONLY = "readonly.txt";

class KnownAnswer : public testing::TestWithParam<std::string> {};

TEST_P(KnownAnswer, CompressesToTheKnownBytes) {
    const std::string name = GetParam();
    const Bytes input = readFile(GOLDEN / "inputs" / name);
    const Bytes expected = readFile(GOLDEN / compressedName(name));
    ASSERT_FALSE(expected.empty()) << compressedName(name);

    FileHeader header = goldenHeader(name);
    Bytes image;
    if (name == READ_ONLY) {
        header.attributes = 0x21;
        MemorySource source(input.data(), input.size());
        VectorSink sink;
        ASSERT_EQ(compressFile(header, source, sink).status, Status::ok);
        image = std::move(sink.bytes);
    } else {
        ASSERT_EQ(compressBuffer(input.data(), input.size(), header, image), Status::ok);
    }
    const auto differ = std::mismatch(image.begin(), image.end(), expected.begin(), expected.end());
    EXPECT_TRUE(differ.first == image.end() && differ.second == expected.end())
        << compressedName(name) << ": " << image.size() << " bytes made, " << expected.size()
        << " known; first difference at offset " << (differ.first - image.begin());
}

TEST_P(KnownAnswer, DecodesToItsInput) {
    const std::string name = GetParam();
    const Bytes input = readFile(GOLDEN / "inputs" / name);
    const Bytes golden = readFile(GOLDEN / compressedName(name));
    Bytes back;
    FileHeader header;
    ASSERT_EQ(decompressBuffer(golden.data(), golden.size(), back, &header), Status::ok);
    const auto differ = std::mismatch(back.begin(), back.end(), input.begin(), input.end());
    EXPECT_TRUE(differ.first == back.end() && differ.second == input.end())
        << back.size() << " bytes restored of " << input.size() << "; first difference at "
        << (differ.first - back.begin());

    const FileHeader made = goldenHeader(name);
    EXPECT_EQ(std::memcmp(header.extension, made.extension, 4), 0);
    EXPECT_EQ(header.date, 0x18B1);
    EXPECT_EQ(header.time, 0x73CA);
    EXPECT_EQ(header.attributes & 0x7FFF, name == READ_ONLY ? 0x21 : 0x20);
}

INSTANTIATE_TEST_SUITE_P(Golden, KnownAnswer, testing::ValuesIn(filesIn(GOLDEN / "inputs")), testName);

// Every known answer has its input, so none is left out.
TEST(KnownAnswers, EveryCompressedFileHasItsInput) {
    std::vector<std::string> made;
    for (const std::string& name : filesIn(GOLDEN / "inputs")) made.push_back(compressedName(name));
    std::sort(made.begin(), made.end());
    std::vector<std::string> known;
    for (const std::string& name : filesIn(GOLDEN))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ZOV") == 0) known.push_back(name);
    EXPECT_FALSE(known.empty());
    EXPECT_EQ(made, known);
}

class CorpusFile : public testing::TestWithParam<std::string> {};

TEST_P(CorpusFile, RoundTrips) {
    const Bytes input = readFile(CORPUS / GetParam());
    ASSERT_FALSE(input.empty());
    Bytes image, back;
    ASSERT_EQ(compressBuffer(input.data(), input.size(), goldenHeader(GetParam()), image), Status::ok);
    ASSERT_EQ(decompressBuffer(image.data(), image.size(), back), Status::ok);
    const auto differ = std::mismatch(back.begin(), back.end(), input.begin(), input.end());
    EXPECT_TRUE(differ.first == back.end() && differ.second == input.end())
        << back.size() << " bytes restored of " << input.size() << "; first difference at "
        << (differ.first - back.begin());
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFile, testing::ValuesIn(filesIn(CORPUS)), testName);

}  // namespace
}  // namespace zov
