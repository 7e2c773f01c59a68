// Paths that ordinary data seldom takes: the order -1 context with every
// byte value excluded, a coder thread that falls behind a slow sink, and
// coding calls whose model cannot get its memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "compress/compress_paths.h"
#include "model/context_model.h"
#include "reference_model.h"
#include "test_files.h"
#include "zov/zov.h"

#if defined(__unix__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace zov {
namespace {

// Every byte value once, then 254, 0, 254. At the end the order-1 context of
// 254 holds 255 then 0, and the order-0 context every value with 255 last:
// coding the end symbol escapes from order 1 (marking 255) and order 0
// (marking all but 255), so at order -1 nothing is left to count.
std::vector<std::uint8_t> everyValueExcludedAtTheEnd() {
    std::vector<std::uint8_t> data;
    for (int v = 0; v < 256; ++v) data.push_back(static_cast<std::uint8_t>(v));
    for (const int v : {254, 0, 254}) data.push_back(static_cast<std::uint8_t>(v));
    return data;
}

struct Step {
    int order;
    SymbolRange range;
};

template <typename Model>
void learn(Model& model, const std::vector<std::uint8_t>& data) {
    SymbolRange range;
    for (const std::uint8_t byte : data) {
        while (rangeForSymbol(model, byte, range) != 0) {
        }
        ASSERT_TRUE(updateModel(model, byte));
        ASSERT_TRUE(advanceContexts(model, byte));
    }
}

// The ranges the compressor hands out for the end symbol, order by order.
template <typename Model>
std::vector<Step> endSymbolRanges(const std::vector<std::uint8_t>& data) {
    Model model;
    std::vector<Step> steps;
    EXPECT_TRUE(initModel(model, 255));
    learn(model, data);
    int escaped = 1;
    while (escaped != 0 && steps.size() < 8) {
        Step step{model.currentOrder, {}};
        escaped = rangeForSymbol(model, model::SYMBOL_EOF, step.range);
        steps.push_back(step);
    }
    freeModel(model);
    return steps;
}

// The decompressor's side, given the targets of the escapes (the top of
// each table) and at order -2 that of the end symbol (0).
template <typename Model>
std::vector<Step> endSymbolDecoded(const std::vector<std::uint8_t>& data, int& result) {
    Model model;
    std::vector<Step> steps;
    EXPECT_TRUE(initModel(model, 255));
    learn(model, data);
    do {
        Step step{model.currentOrder, {}};
        buildCurrentTable(model, step.range);
        const unsigned target = step.order == -2 ? 0u : step.range.total - 1u;
        result = decodeSymbol(model, static_cast<std::uint16_t>(target), step.range);
        steps.push_back(step);
    } while (result == model::ESCAPE && steps.size() < 8);
    freeModel(model);
    return steps;
}

std::string describe(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& s : steps)
        text += std::to_string(s.order) + ":[" + std::to_string(s.range.low) + "," + std::to_string(s.range.high) +
                ")/" + std::to_string(s.range.total) + " ";
    return text;
}

TEST(EveryValueExcluded, TheEscapeAtOrderMinusOneTakesTheWholeRange) {
    const std::vector<std::uint8_t> data = everyValueExcludedAtTheEnd();
    const std::vector<Step> fast = endSymbolRanges<model::ContextModel>(data);
    const std::vector<Step> reference = endSymbolRanges<reference::ReferenceModel>(data);
    EXPECT_EQ(describe(fast), describe(reference));
    ASSERT_EQ(fast.size(), 6u) << describe(fast);
    // Orders 3 and 2 have never been reached after these bytes.
    EXPECT_EQ(fast[4].order, -1);
    EXPECT_EQ(describe({fast[4], fast[5]}), "-1:[0,1)/1 -2:[0,1)/3 ");

    int fastResult = 0;
    int referenceResult = 0;
    const std::vector<Step> decoded = endSymbolDecoded<model::ContextModel>(data, fastResult);
    EXPECT_EQ(describe(decoded), describe(endSymbolDecoded<reference::ReferenceModel>(data, referenceResult)));
    EXPECT_EQ(fastResult, model::SYMBOL_EOF);
    EXPECT_EQ(referenceResult, model::SYMBOL_EOF);
    // The decoder meets the ranges the encoder handed out.
    EXPECT_EQ(describe(decoded), describe(fast));

    std::vector<std::uint8_t> image;
    ASSERT_EQ(compressBuffer(data.data(), data.size(), FileHeader{}, image), Status::ok);
    std::vector<std::uint8_t> restored;
    ASSERT_EQ(decompressBuffer(image.data(), image.size(), restored), Status::ok);
    EXPECT_TRUE(restored == data);
}

// Holds up its second write (the first block of the body, after the header)
// for a while, and refuses write number `refuse` (0: none): meanwhile the
// model codes on, well past what the ring of ranges between it and the
// coder thread holds (a quarter of a million ranges; the block comes after
// some 64 KiB of output, and the input gives millions).
struct SlowSink final : ByteSink {
    explicit SlowSink(int refuseAt) : refuse(refuseAt) {}
    bool write(const std::uint8_t* data, std::size_t size) override {
        if (++calls == 2) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (calls == refuse) return false;
        accepted.insert(accepted.end(), data, data + size);
        return true;
    }
    int refuse;
    int calls = 0;
    std::vector<std::uint8_t> accepted;
};

// The model waits for room in the ring while the coder is held up by its
// sink: the bytes are those of one thread; and when the sink then refuses a
// block, the waiting model stops with writeError.
TEST(CoderThreadBehind, TheModelWaitsForRoomAndStopsWhenTheCoderFails) {
    if (!coderThreadAvailable()) GTEST_SKIP() << "no coder thread in this build or on this machine";
    std::vector<std::uint8_t> data;
    for (const char* name : {"lcet10.txt", "plrabn12.txt"}) {
        const test_files::Bytes text = test_files::readFile(test_files::CORPUS / name);
        data.insert(data.end(), text.begin(), text.end());
    }
    FileHeader header;
    MemorySource once(data.data(), data.size());
    VectorSink direct;
    ASSERT_EQ(compressWithCoderThreadAfter(header, once, direct, nullptr, -1).status, Status::ok);

    for (const int refuse : {0, 2}) {
        SCOPED_TRACE(refuse == 0 ? "every write taken" : "the first block refused");
        MemorySource source(data.data(), data.size());
        SlowSink sink(refuse);
        const CodingResult result = compressWithCoderThreadAfter(header, source, sink, nullptr, 0);
        if (refuse == 0) {
            EXPECT_EQ(result.status, Status::ok);
            EXPECT_TRUE(sink.accepted == direct.bytes) << sink.accepted.size() << " bytes, " << direct.bytes.size()
                                                       << " from one thread";
        } else {
            EXPECT_EQ(result.status, Status::writeError);
            EXPECT_EQ(sink.accepted.size(), HEADER_SIZE);
        }
    }
}

// AddressSanitizer reserves terabytes of shadow memory at start: a limit on
// the address space is no test there.
#if defined(__SANITIZE_ADDRESS__)
#define ZOV_ADDRESS_LIMIT_UNUSABLE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_ADDRESS_LIMIT_UNUSABLE 1
#endif
#endif

#if defined(__unix__) && !defined(ZOV_ADDRESS_LIMIT_UNUSABLE)

// The address space this process has mapped, in bytes.
rlim_t mappedBytes() {
    unsigned long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Each entry point, in a child whose address space has room for the coding
// state but not for a model: every one reports outOfMemory and writes no
// body. The child's exit code has a bit per entry point that did otherwise.
TEST(ModelWithoutMemory, EveryEntryPointReportsOutOfMemory) {
    const rlim_t mapped = mappedBytes();
    if (mapped == 0) GTEST_SKIP() << "no /proc/self/statm";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The soft limit only, so that it can be lifted again before the
        // child ends normally (and a coverage build writes its profile).
        rlimit limit{};
        if (getrlimit(RLIMIT_AS, &limit) != 0) _exit(64);
        const rlimit unlimited = limit;
        limit.rlim_cur = mapped + (4u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(64);
        const std::uint8_t data[] = "abc";
        int failures = 0;

        FileHeader header;
        MemorySource in(data, 3);
        VectorSink out;
        const CodingResult coded = compressFile(header, in, out);
        if (coded.status != Status::outOfMemory || out.bytes.size() != HEADER_SIZE) failures |= 1;

        const std::uint8_t body[] = {0x12, 0x34, 0x56};
        MemorySource bodyIn(body, 3);
        VectorSink restored;
        const CodingResult decoded = decompressBody(bodyIn, LARGE_COUNT_LIMIT, restored);
        if (decoded.status != Status::outOfMemory || !restored.bytes.empty()) failures |= 2;

        MemorySource pulled(body, 3);
        Decompressor decoder;
        std::uint8_t byte = 0;
        if (decoder.start(pulled, LARGE_COUNT_LIMIT) != Status::outOfMemory || decoder.read(&byte, 1) != -1)
            failures |= 4;

        CodingMemory memory;
        std::vector<std::uint8_t> image;
        if (compressBuffer(data, 3, header, image, &memory) != Status::outOfMemory) failures |= 8;
        if (setrlimit(RLIMIT_AS, &unlimited) != 0) _exit(64);
        std::exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: compressFile, 2: decompressBody, 4: Decompressor, 8: with a "
                                         "CodingMemory; 64: no limit";
}

#endif

}  // namespace
}  // namespace zov
