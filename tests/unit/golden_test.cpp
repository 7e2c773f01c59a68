// Known answers: the compressed files in tests/data/golden/ were written by an
// independent implementation of the format for the files in inputs/. Each
// must come out of the compressor byte for byte and decode back to its input.
// The files of tests/data/corpus/ must round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "compress_paths.h"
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

// Every way of running the compressor makes the known bytes.
class KnownAnswerOnPath : public testing::TestWithParam<std::tuple<std::string, test_paths::CompressPath>> {};

TEST_P(KnownAnswerOnPath, CompressesToTheKnownBytes) {
    const std::string name = std::get<0>(GetParam());
    const Bytes input = readFile(GOLDEN / "inputs" / name);
    const Bytes expected = readFile(GOLDEN / compressedName(name));
    ASSERT_FALSE(expected.empty()) << compressedName(name);

    FileHeader header = goldenHeader(name);
    if (name == READ_ONLY) {
        header.attributes = 0x21;
    } else {
        ByteSurvey survey;
        surveyBytes(survey, input.data(), input.size());
        applySurvey(survey, header);
    }
    MemorySource source(input.data(), input.size());
    VectorSink sink;
    ASSERT_EQ(test_paths::compressOn(std::get<1>(GetParam()), header, source, sink).status, Status::ok);
    const Bytes& image = sink.bytes;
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
INSTANTIATE_TEST_SUITE_P(Golden, KnownAnswerOnPath,
                         testing::Combine(testing::ValuesIn(filesIn(GOLDEN / "inputs")),
                                          testing::ValuesIn(test_paths::COMPRESS_PATHS)),
                         [](const auto& test) {
                             return testName({std::get<0>(test.param), test.index}) + "_" +
                                    std::get<1>(test.param).name;
                         });

// The public call hands the coder to its own thread past the first 256 KiB
// where it can: with that thread and without it, the known answer of the
// largest known input, and one output for the whole corpus in one file
// (corpus.bin), which decodes to it.
TEST(KnownAnswers, CompressFileWithAndWithoutTheCoderThread) {
    Bytes corpus;
    for (const std::string& name : filesIn(CORPUS)) {
        const Bytes file = readFile(CORPUS / name);
        corpus.insert(corpus.end(), file.begin(), file.end());
    }
    struct Case {
        const char* what;
        Bytes input;
        Bytes expected;  // empty: not known
    };
    const Case cases[] = {
        {"zeros.dat", readFile(GOLDEN / "inputs" / "zeros.dat"), readFile(GOLDEN / "zeros.ZOV")},
        {"corpus.bin", corpus, {}},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.input.size(), 1u << 18) << c.what << ": too small for the coder thread";
        Bytes made[2];
        for (const bool coderThread : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (coderThread ? " with" : " without") + " the coder thread");
            FileHeader header = goldenHeader(c.what);
            ByteSurvey survey;
            surveyBytes(survey, c.input.data(), c.input.size());
            applySurvey(survey, header);
            MemorySource source(c.input.data(), c.input.size());
            VectorSink sink;
            CompressOptions options;
            options.coderThread = coderThread;
            const CodingResult result = compressFile(header, source, sink, nullptr, options);
            ASSERT_EQ(result.status, Status::ok);
            EXPECT_EQ(result.compressedBytes, static_cast<std::int64_t>(sink.bytes.size()));
            EXPECT_EQ(result.plainBytes, static_cast<std::int64_t>(c.input.size()));
            if (!c.expected.empty()) {
                EXPECT_TRUE(sink.bytes == c.expected);
            }
            made[coderThread] = std::move(sink.bytes);
        }
        EXPECT_TRUE(made[0] == made[1]) << c.what;
        Bytes back;
        ASSERT_EQ(decompressBuffer(made[1].data(), made[1].size(), back), Status::ok);
        EXPECT_TRUE(back == c.input) << c.what;
    }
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
