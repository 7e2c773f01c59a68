// The compressor's coding loop: every input byte through its escapes, a flush
// decision every 256 symbols, and the end symbol.
//
// The loop runs the coder in one of two ways. Directly, the encoder follows
// each range as the model gives it. Through the coder thread (coder_thread.h),
// the model hands the ranges on and decides its flushes from their bounds.
// A run starts directly and hands the coder over to the thread once it has
// come far enough for the thread to pay; the loop's state carries over, so
// both ways code the same bits.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "coder/arithmetic_encoder.h"
#include "common/coding_memory.h"
#include "compress/coder_thread.h"
#include "compress/compress_paths.h"
#include "compress/encoder_ports.h"
#include "compress/flush_decision.h"
#include "model/model.h"
#include "zov/zov.h"

#if ZOV_CODER_THREAD
#include <thread>
#endif

namespace zov {

namespace {

constexpr std::size_t INPUT_BLOCK_SIZE = 1 << 16;
// Input bytes coded directly before the coder thread starts: small inputs
// are done before a thread would have paid for its start.
constexpr std::int64_t CODER_THREAD_AFTER = std::int64_t{1} << 18;

// The input on cache lines of its own, away from the encoder and the writer
// (EncoderOutput), which with the coder on its own thread are that thread's.
struct CompressorState {
    model::Model model;
    EncoderOutput output;
    alignas(64) std::uint8_t input[INPUT_BLOCK_SIZE];
    ~CompressorState() { model::freeModel(model); }
};

// Where the loop stands between two passes.
struct LoopState {
    std::size_t inPos = 0;
    std::size_t inEnd = 0;
    std::int64_t consumed = 0;  // input bytes handed to the loop
    bool inputEnded = false;
    std::uint32_t pass = 1;         // the pass under way
    std::uint32_t checkedPass = 0;  // the last pass whose check has been made
    bool flushRequest = false;
};

enum class LoopEnd { finished, failed, handOver };

// The passes, until the end symbol is coded, a failure, or the driver hands
// the coder over (right after a check). The driver provides:
//   port()            the coder for the steps
//   check(consumed)   the progress figures and the flush decision
//   handsOver(consumed)  after a check: go on the other way
//   room()            before a pass's symbols: false when the coder failed
//   passDone()        after them: false when the coder failed
template <class Driver>
LoopEnd codePasses(CompressorState& state, LoopState& loop, ByteSource& in, Driver& driver, Status& failure) {
    model::Model& model = state.model;
    for (;;) {
        if ((loop.pass & 0xFF) == 0 && loop.checkedPass != loop.pass) {
            // printProgress, then the decision on the same figures.
            loop.flushRequest = driver.check(loop.consumed);
            loop.checkedPass = loop.pass;
            if (driver.handsOver(loop.consumed)) return LoopEnd::handOver;
        }
        if (!driver.room()) {
            failure = Status::writeError;
            return LoopEnd::failed;
        }
        if (loop.inPos == loop.inEnd && !loop.inputEnded && !loop.flushRequest) {
            const std::ptrdiff_t got = in.read(state.input, INPUT_BLOCK_SIZE);
            if (got < 0) {
                failure = Status::readError;
                return LoopEnd::failed;
            }
            loop.inPos = 0;
            loop.inEnd = static_cast<std::size_t>(got);
            loop.inputEnded = got == 0;
        }
        bool learned;  // the model took the symbol in (false: out of memory)
        if (!loop.flushRequest && loop.inPos < loop.inEnd) {
            // A byte, and after it, in one stretch, the bytes the buffer holds
            // for the passes before the next check.
            const std::size_t stretch = std::min<std::size_t>(loop.inEnd - loop.inPos, 256 - (loop.pass & 0xFF));
            const std::uint8_t* at = state.input + loop.inPos;
            learned = model::encodeBytes(model, driver.port(), at, at + stretch, state.input + loop.inEnd);
            const auto coded = static_cast<std::size_t>(at - (state.input + loop.inPos));
            loop.inPos += coded;
            loop.consumed += static_cast<std::int64_t>(coded);
            loop.pass += static_cast<std::uint32_t>(coded - 1);
        } else {
            const int symbol = loop.flushRequest ? model::SYMBOL_FLUSH : model::SYMBOL_EOF;
            model::encodeControl(model, driver.port(), symbol);
            if (symbol == model::SYMBOL_EOF) return LoopEnd::finished;
            loop.flushRequest = false;
            learned = true;
        }
        ++loop.pass;
        if (!learned) {
            failure = Status::outOfMemory;
            return LoopEnd::failed;
        }
        // A failed write is seen at the end of a stretch; until then the
        // writer keeps counting and writes nothing more.
        if (!driver.passDone()) {
            failure = Status::writeError;
            return LoopEnd::failed;
        }
    }
}

// The coder follows the model directly.
class DirectCoding {
public:
    DirectCoding(CompressorState& state, ProgressListener* progress, std::int64_t handOverAt)
        : state_(state), port_{&state.output}, progress_(progress), handOverAt_(handOverAt) {}

    EncoderPort& port() { return port_; }
    bool check(std::int64_t consumed) {
        const std::int64_t outputFigure = compressedBytesWritten(state_.output.encoder, state_.output.writer);
        if (progress_) progress_->progress(consumed, outputFigure);
        return shouldFlush(decision_, consumed, outputFigure);
    }
    bool handsOver(std::int64_t consumed) const { return handOverAt_ >= 0 && consumed >= handOverAt_; }
    bool room() const { return true; }
    bool passDone() const { return !state_.output.writer.failed; }

    // After a failure of the loop: what the sink is to hold.
    void failed(Status failure) {
        // What reached the sink stays; the bits still buffered are lost.
        if (failure == Status::outOfMemory) writeCompleteBytes(state_.output.writer);
    }
    void finish(CodingResult& result, const LoopState& loop) {
        finishEncoder(state_.output.encoder, state_.output.writer);
        if (!flushBitWriter(state_.output.writer)) {
            result.status = Status::writeError;
            return;
        }
        result.plainBytes = loop.consumed;
        result.compressedBytes = compressedBytesWritten(state_.output.encoder, state_.output.writer);
    }
    const FlushDecision& decision() const { return decision_; }
    void neverHandOver() { handOverAt_ = -1; }

private:
    CompressorState& state_;
    EncoderPort port_;
    ProgressListener* progress_;
    std::int64_t handOverAt_;
    FlushDecision decision_;
};

template <class Driver>
void endRun(Driver& driver, LoopEnd end, Status failure, const LoopState& loop, CodingResult& result) {
    if (end == LoopEnd::finished) {
        driver.finish(result, loop);
    } else {
        driver.failed(failure);
        result.status = failure;
    }
}

#if ZOV_CODER_THREAD

// The model's side of the coder thread.
class ThreadedCoding {
public:
    ThreadedCoding(CoderChannel& channel, ProgressListener* progress, const FlushDecision& exact)
        : channel_(channel),
          port_{channel.entries, channel.head.load(std::memory_order_relaxed)},
          progress_(progress),
          exact_(exact),
          lastInput_(exact.previousInput),
          fromStart_(exact.previousOutput == 0),
          windowStart_(port_.head) {}

    RingPort& port() { return port_; }

    bool check(std::int64_t consumed) {
        const Foreseen foreseen = foresee(consumed - lastInput_);
        fromStart_ = false;
        lastInput_ = consumed;
        const std::uint64_t check = checks_++;
        push(packCommand(CoderCommand::mark, consumed));
        windowStart_ = port_.head;
        bool flush = foreseen == Foreseen::flush;
        if (foreseen == Foreseen::unknown) {
            // The bounds leave it open: the coder's figure decides.
            publish(true);
            waitForCoder(channel_, [&] { return figuresDone() > check || !running(); });
            report();
            flush = reported_ > check && lastExact_;
        } else {
            report();
        }
        decided_[check % FIGURE_SLOTS] = flush;
        decisions_ = checks_;
        return flush;
    }
    bool handsOver(std::int64_t) const { return false; }

    bool room() {
        if (RING_ENTRIES - (port_.head - tailSeen_) < MOST_ENTRIES_PER_PASS) {
            tailSeen_ = channel_.tail.load(std::memory_order_acquire);
            if (RING_ENTRIES - (port_.head - tailSeen_) < MOST_ENTRIES_PER_PASS) {
                publish(true);
                waitForCoder(channel_, [&] {
                    tailSeen_ = channel_.tail.load(std::memory_order_seq_cst);
                    return RING_ENTRIES - (port_.head - tailSeen_) >= MOST_ENTRIES_PER_PASS || !running();
                });
            }
        }
        return running();
    }
    bool passDone() {
        publish(false);
        return running();
    }

    void failed(Status failure) {
        if (running()) push(packCommand(failure == Status::outOfMemory ? CoderCommand::writeOut : CoderCommand::stop, 0));
        join();
    }
    void finish(CodingResult& result, const LoopState& loop) {
        push(packCommand(CoderCommand::finish, 0));
        join();
        if (state() != CoderState::finished) {
            result.status = Status::writeError;
            return;
        }
        result.plainBytes = loop.consumed;
        result.compressedBytes = channel_.finalFigure;
    }

    // Starts the coder thread. False when no thread can be had.
    bool start() {
        try {
            thread_ = std::thread(runCoder, std::ref(channel_));
        } catch (...) {
            return false;
        }
        return true;
    }
    ~ThreadedCoding() {
        if (thread_.joinable()) failed(Status::readError);
    }
    ThreadedCoding(const ThreadedCoding&) = delete;
    ThreadedCoding& operator=(const ThreadedCoding&) = delete;

private:
    std::uint64_t figuresDone() const { return channel_.figuresDone.load(std::memory_order_seq_cst); }
    CoderState state() const { return static_cast<CoderState>(channel_.state.load(std::memory_order_seq_cst)); }
    bool running() const { return state() == CoderState::running; }

    // The decision of this check as far as the window's ranges tell it: the
    // quick bounds, and where they leave it open, the close ones from the
    // ranges once more.
    Foreseen foresee(std::int64_t inputGrowth) const {
        const std::uint64_t ranges = port_.head - windowStart_;
        // The window's entries, in at most two pieces where the ring wraps.
        const std::uint64_t start = windowStart_ & RING_MASK;
        const std::uint64_t first = std::min<std::uint64_t>(ranges, RING_ENTRIES - start);
        QuickBits quickBits = quickBitsOf(channel_.entries + start, first);
        const QuickBits wrapped = quickBitsOf(channel_.entries, ranges - first);
        quickBits.most += wrapped.most;
        quickBits.least += wrapped.least;
        const Foreseen quick = foreseeFlush(inputGrowth, figureGrowth(windowCost(quickBits, ranges), fromStart_));
        if (quick != Foreseen::unknown) return quick;
        WindowBits bits;
        for (std::uint64_t at = windowStart_; at != port_.head; ++at)
            addRange(bits, unpackRange(channel_.entries[at & RING_MASK]));
        return foreseeFlush(inputGrowth, figureGrowth(windowCost(bits), fromStart_));
    }
    void push(std::uint64_t entry) {
        channel_.entries[port_.head & RING_MASK] = entry;
        ++port_.head;
    }
    // Makes what was pushed visible, and wakes a sleeping coder when a batch
    // has gathered or when `now`.
    void publish(bool now) {
        channel_.head.store(port_.head, std::memory_order_seq_cst);
        if (channel_.coderAsleep.load(std::memory_order_seq_cst) == 0) return;
        if (now || port_.head - channel_.tail.load(std::memory_order_acquire) >= WAKE_BATCH) ringCoder(channel_);
    }
    // Hands the recorded figures to the listener, in order, and replays them
    // through the exact decision, which must agree with the one made.
    void report() {
        const std::uint64_t done = figuresDone();
        for (; reported_ < done; ++reported_) {
            const CheckFigures& figures = channel_.figures[reported_ % FIGURE_SLOTS];
            if (progress_) progress_->progress(figures.input, figures.output);
            lastExact_ = shouldFlush(exact_, figures.input, figures.output);
            assert(reported_ >= decisions_ || lastExact_ == decided_[reported_ % FIGURE_SLOTS]);
        }
    }
    void join() {
        publish(true);
        thread_.join();
        report();
    }

    CoderChannel& channel_;
    RingPort port_;
    ProgressListener* progress_;
    FlushDecision exact_;         // replayed from the coder's figures
    std::int64_t lastInput_;      // the input figure of the last check
    bool fromStart_;              // no check yet: the figure before stands at 0
    std::uint64_t windowStart_;   // the first range after the last mark
    std::uint64_t tailSeen_ = 0;  // the coder's tail as last seen
    std::uint64_t checks_ = 0;    // marks pushed
    std::uint64_t decisions_ = 0; // checks decided
    std::uint64_t reported_ = 0;  // figures reported
    bool lastExact_ = false;
    bool decided_[FIGURE_SLOTS] = {};
    std::thread thread_;
};

#endif

// The run from where the direct coding handed over to its end: on the
// coder thread where one can be had, else directly.
void codeRest(CompressorState& state, LoopState& loop, ByteSource& in, DirectCoding& direct,
              ProgressListener* progress, CodingResult& result) {
    Status failure = Status::ok;
#if ZOV_CODER_THREAD
    std::unique_ptr<CoderChannel> channel(new (std::nothrow) CoderChannel);
    if (channel) {
        channel->encoder = &state.output.encoder;
        channel->writer = &state.output.writer;
        ThreadedCoding threaded(*channel, progress, direct.decision());
        if (threaded.start()) {
            const LoopEnd end = codePasses(state, loop, in, threaded, failure);
            endRun(threaded, end, failure, loop, result);
            return;
        }
    }
#else
    (void)progress;
#endif
    direct.neverHandOver();
    const LoopEnd end = codePasses(state, loop, in, direct, failure);
    endRun(direct, end, failure, loop, result);
}

}  // namespace

CodingResult compressWithCoderThreadAfter(const FileHeader& header, ByteSource& in, ByteSink& out,
                                          ProgressListener* progress, std::int64_t handOverAt, CodingMemory* memory) {
    CodingResult result;
    std::uint8_t headerBytes[HEADER_SIZE];
    encodeHeader(header, headerBytes);
    if (!out.write(headerBytes, HEADER_SIZE)) {
        result.status = Status::writeError;
        return result;
    }
    std::unique_ptr<CompressorState> own;
    CompressorState* const state = stateForRun(memory, &CodingMemory::Kept::compressor, own);
    if (!state || !model::initModel(state->model, countLimitOf(header))) {
        result.status = Status::outOfMemory;
        return result;
    }
    initBitWriter(state->output.writer, out, static_cast<std::int64_t>(HEADER_SIZE));
    initEncoder(state->output.encoder);

    LoopState loop;
    DirectCoding direct(*state, progress, handOverAt);
    Status failure = Status::ok;
    const LoopEnd end = handOverAt == 0 ? LoopEnd::handOver : codePasses(*state, loop, in, direct, failure);
    if (end == LoopEnd::handOver) {
        codeRest(*state, loop, in, direct, progress, result);
    } else {
        endRun(direct, end, failure, loop, result);
    }
    return result;
}

bool coderThreadAvailable() {
#if ZOV_CODER_THREAD
    return std::thread::hardware_concurrency() != 1;
#else
    return false;
#endif
}

CodingResult compressFile(const FileHeader& header, ByteSource& in, ByteSink& out, ProgressListener* progress,
                          const CompressOptions& options, CodingMemory* memory) {
    const bool threaded = options.coderThread && coderThreadAvailable();
    return compressWithCoderThreadAfter(header, in, out, progress, threaded ? CODER_THREAD_AFTER : -1, memory);
}

CodingResult compressFile(const FileHeader& header, ByteSource& in, ByteSink& out, ProgressListener* progress,
                          CodingMemory* memory) {
    return compressFile(header, in, out, progress, CompressOptions{}, memory);
}

Status compressBuffer(const std::uint8_t* data, std::size_t size, const FileHeader& header,
                      std::vector<std::uint8_t>& image, CodingMemory* memory) {
    FileHeader surveyed = header;
    ByteSurvey survey;
    surveyBytes(survey, data, size);
    applySurvey(survey, surveyed);
    MemorySource source(data, size);
    VectorSink sink;
    const CodingResult result = compressFile(surveyed, source, sink, nullptr, memory);
    image = std::move(sink.bytes);
    return result.status;
}

}  // namespace zov
