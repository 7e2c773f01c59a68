// Paths that ordinary data seldom takes: the order -1 context with every
// byte value excluded, a coder thread that falls behind a slow sink, coding
// calls whose model cannot get its memory, and a run whose coder thread
// cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "compress/coder_thread.h"
#include "compress/compress_paths.h"
#include "model/model_internal.h"
#include "model/decode_step.h"
#include "model/encode_step.h"
#include "step_coders.h"
#include "reference_model.h"
#include "test_files.h"
#include "zov/zov.h"

#if defined(__unix__)
#include <pthread.h>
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

// The bytes as the compressor codes them.
void learn(reference::ReferenceModel& model, const std::vector<std::uint8_t>& data) {
    SymbolRange range;
    for (const std::uint8_t byte : data) {
        while (rangeForSymbol(model, byte, range) != 0) {
        }
        ASSERT_TRUE(updateModel(model, byte));
        ASSERT_TRUE(advanceContexts(model, byte));
    }
}
void learn(model::ContextModel& model, const std::vector<std::uint8_t>& data) {
    test_coders::RecordingCoder unused;
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_TRUE(encodeByte(model, unused, data.data() + i, data.data() + data.size()));
}

// The contexts are visited from order 3 down, one range each.
std::vector<Step> stepsOf(const std::vector<SymbolRange>& ranges) {
    std::vector<Step> steps;
    for (std::size_t k = 0; k < ranges.size(); ++k) steps.push_back({model::MAX_ORDER - static_cast<int>(k), ranges[k]});
    return steps;
}

// The ranges the compressor hands out for the end symbol, order by order.
std::vector<Step> endSymbolRanges(reference::ReferenceModel& model) {
    std::vector<Step> steps;
    int escaped = 1;
    while (escaped != 0 && steps.size() < 8) {
        Step step{model.currentOrder, {}};
        escaped = rangeForSymbol(model, model::SYMBOL_EOF, step.range);
        steps.push_back(step);
    }
    return steps;
}
std::vector<Step> endSymbolRanges(model::ContextModel& model) {
    test_coders::RecordingCoder recorder;
    encodeControl(model, recorder, model::SYMBOL_EOF);
    return stepsOf(recorder.ranges);
}
template <typename Model>
std::vector<Step> endSymbolRanges(const std::vector<std::uint8_t>& data) {
    Model model;
    EXPECT_TRUE(initModel(model, 255));
    learn(model, data);
    std::vector<Step> steps = endSymbolRanges(model);
    freeModel(model);
    return steps;
}

// The decompressor's side, given the targets of the escapes (the top of
// each table) and at order -2 that of the end symbol (0).
std::vector<Step> endSymbolDecoded(reference::ReferenceModel& model, int& result) {
    std::vector<Step> steps;
    do {
        Step step{model.currentOrder, {}};
        buildCurrentTable(model, step.range);
        const unsigned target = step.order == -2 ? 0u : step.range.total - 1u;
        result = decodeSymbol(model, static_cast<std::uint16_t>(target), step.range);
        steps.push_back(step);
    } while (result == model::ESCAPE && steps.size() < 8);
    return steps;
}
std::vector<Step> endSymbolDecoded(model::ContextModel& model, int& result) {
    auto escapeThenEnd = [](unsigned total, std::size_t taken) {
        return model::MAX_ORDER - static_cast<int>(taken) == -2 ? 0u : total - 1u;
    };
    test_coders::ChoosingCoder<decltype(escapeThenEnd)> coder{escapeThenEnd, {}};
    result = decodeNext(model, coder);
    return stepsOf(coder.ranges);
}
template <typename Model>
std::vector<Step> endSymbolDecoded(const std::vector<std::uint8_t>& data, int& result) {
    Model model;
    EXPECT_TRUE(initModel(model, 255));
    learn(model, data);
    std::vector<Step> steps = endSymbolDecoded(model, result);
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

// Sets the soft limit on the address space; RLIM_INFINITY lifts it to the
// hard limit. The soft limit only, so that a child can lift it again before
// it ends normally (and a coverage build writes its profile).
bool limitAddressSpace(rlim_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur = bytes == RLIM_INFINITY ? limit.rlim_max : bytes;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// The child's end: an exception ends it (std::terminate) rather than
// returning into the test runner's loop.
template <class Body>
[[noreturn]] void exitWith(Body& body) noexcept {
    std::exit(body());
}

// Runs `body` in a child process and gives its exit code; -1 when the child
// did not exit normally.
template <class Body>
int exitCodeInChild(Body body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) exitWith(body);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Each entry point, in a child whose address space has room for the coding
// state but not for a model: every one reports outOfMemory and writes no
// body. The child's exit code has a bit per entry point that did otherwise.
TEST(ModelWithoutMemory, EveryEntryPointReportsOutOfMemory) {
    const rlim_t mapped = mappedBytes();
    if (mapped == 0) GTEST_SKIP() << "no /proc/self/statm";
    const int failures = exitCodeInChild([mapped] {
        if (!limitAddressSpace(mapped + (4u << 20))) return 64;
        const std::uint8_t data[] = "abc";
        int failed = 0;

        FileHeader header;
        MemorySource in(data, 3);
        VectorSink out;
        const CodingResult coded = compressFile(header, in, out);
        if (coded.status != Status::outOfMemory || out.bytes.size() != HEADER_SIZE) failed |= 1;

        const std::uint8_t body[] = {0x12, 0x34, 0x56};
        MemorySource bodyIn(body, 3);
        VectorSink restored;
        const CodingResult decoded = decompressBody(bodyIn, LARGE_COUNT_LIMIT, restored);
        if (decoded.status != Status::outOfMemory || !restored.bytes.empty()) failed |= 2;

        MemorySource pulled(body, 3);
        Decompressor decoder;
        std::uint8_t byte = 0;
        if (decoder.start(pulled, LARGE_COUNT_LIMIT) != Status::outOfMemory || decoder.read(&byte, 1) != -1)
            failed |= 4;

        CodingMemory memory;
        std::vector<std::uint8_t> image;
        if (compressBuffer(data, 3, header, image, &memory) != Status::outOfMemory) failed |= 8;
        if (!limitAddressSpace(RLIM_INFINITY)) return 64;
        return failed;
    });
    EXPECT_EQ(failures, 0) << "1: compressFile, 2: decompressBody, 4: Decompressor, 8: with a CodingMemory; "
                              "64: no limit; -1: the child did not exit";
}

#if defined(__GLIBC__) && ZOV_CODER_THREAD

// Takes every free block of the allocator's that holds SMALLEST_TAKEN bytes
// or more. Called under a limit that leaves no address space to map, it maps
// nothing; after it, a block larger than SMALLEST_TAKEN and the room a limit
// then leaves cannot be had. (Blocks freed by earlier tests could otherwise
// give the ring without a new mapping.) False when `taken` ran full first.
constexpr std::size_t SMALLEST_TAKEN = std::size_t{64} << 10;

bool takeFreeBlocks(std::vector<void*>& taken) {
    for (std::size_t size = std::size_t{4} << 20; size >= SMALLEST_TAKEN; size /= 2) {
        while (void* block = std::malloc(size)) {
            if (taken.size() == taken.capacity()) {
                std::free(block);
                return false;
            }
            taken.push_back(block);
        }
    }
    return true;
}

// New threads get stacks of twice the default size, and of LEAST_STACK at
// least: glibc keeps the stacks of ended threads for new ones of no greater
// size, and one left by an earlier test in this process would start a
// thread without a new mapping.
constexpr std::size_t LEAST_STACK = std::size_t{64} << 20;

bool freshThreadStacks() {
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) return false;
    std::size_t size = 0;
    const bool set = pthread_attr_getstacksize(&attr, &size) == 0 &&
                     pthread_attr_setstacksize(&attr, std::max(2 * size, LEAST_STACK)) == 0 &&
                     pthread_setattr_default_np(&attr) == 0;
    pthread_attr_destroy(&attr);
    return set;
}

// A sink into room reserved before the limit, noting whether a thread but
// the one that made it wrote to it (the coder thread, had it started).
struct ReservedSink final : ByteSink {
    explicit ReservedSink(std::size_t room) { bytes.reserve(room); }
    bool write(const std::uint8_t* data, std::size_t size) override {
        if (std::this_thread::get_id() != owner) fromAnotherThread = true;
        if (size > bytes.capacity() - bytes.size()) return false;
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<std::uint8_t> bytes;
    bool fromAnotherThread = false;
};

// What the run may map besides the ring: with no more than this the ring
// cannot be had, and with the ring no thread's stack.
constexpr rlim_t SMALL_ROOM = rlim_t{1} << 20;
static_assert(SMALL_ROOM + SMALLEST_TAKEN < sizeof(CoderChannel), "the small room must not hold a ring");
static_assert(sizeof(CoderChannel) + SMALL_ROOM < LEAST_STACK, "the ring's room must not hold a stack");

struct NoCoderThread {
    const char* name;
    rlim_t room;  // the address space left to the run
};

// A run past the handover point where the coder thread cannot be had, in a
// child whose model and coding state a first run has already set up: the
// run goes on on one thread and gives the one thread's bytes. The child's
// exit code has a bit per fault.
int runWithoutCoderThread(const std::vector<std::uint8_t>& data, rlim_t room) {
    FileHeader header;
    CodingMemory memory;
    MemorySource once(data.data(), data.size());
    VectorSink direct;
    if (compressFile(header, once, direct, nullptr, CompressOptions{false}, &memory).status != Status::ok) return 64;
    ReservedSink sink(direct.bytes.size());
    MemorySource source(data.data(), data.size());
    std::vector<void*> taken;
    taken.reserve(4096);
    if (!freshThreadStacks()) return 64;

    const rlim_t mapped = mappedBytes();
    if (mapped == 0 || !limitAddressSpace(mapped)) return 64;
    int failures = takeFreeBlocks(taken) ? 0 : 8;
    if (!limitAddressSpace(mapped + room)) return 64;
    const CodingResult result = compressFile(header, source, sink, nullptr, CompressOptions{true}, &memory);
    for (void* block : taken) std::free(block);
    if (!limitAddressSpace(RLIM_INFINITY)) return 64;

    if (result.status != Status::ok) failures |= 1;
    if (sink.bytes != direct.bytes) failures |= 2;
    if (sink.fromAnotherThread) failures |= 4;
    return failures;
}

// Neither the ring between the model and the coder thread nor, with the
// ring, the thread itself can be had: the run falls back to one thread.
TEST(CoderThreadUnavailable, TheRunGoesOnOnOneThread) {
    if (!coderThreadAvailable()) GTEST_SKIP() << "no coder thread in this build or on this machine";
    if (mappedBytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
    std::vector<std::uint8_t> data;
    for (const char* name : {"lcet10.txt", "plrabn12.txt"}) {
        const test_files::Bytes text = test_files::readFile(test_files::CORPUS / name);
        data.insert(data.end(), text.begin(), text.end());
    }
    const NoCoderThread cases[] = {
        {"no room for the ring", SMALL_ROOM},
        {"the ring, but no stack for the thread", sizeof(CoderChannel) + SMALL_ROOM},
    };
    for (const NoCoderThread& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exitCodeInChild([&] { return runWithoutCoderThread(data, c.room); }), 0)
            << "1: status, 2: bytes, 4: a coder thread ran, 8: too many free blocks; 64: no set-up; -1: the "
               "child did not exit";
    }
}

#endif

#endif

}  // namespace
}  // namespace zov
