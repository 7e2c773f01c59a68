// The compressor's coder on a thread of its own.
//
// The model needs nothing back from the coder but the output figure at a
// flush check, and that only when the bounds of flush_bound.h leave the
// decision open. So the model thread hands every range on through a ring
// with one writer and one reader, and the coder thread takes them from there
// and runs the arithmetic encoder and the bit writer on them; the sink is
// written from the coder thread. Checks go through the ring as marks: at a
// mark the coder records the output figure, which the model reports as the
// progress figures (late, but in order and on its own thread) and replays
// through the exact decision to confirm its own.
//
// No lock is taken while both threads work, only when one goes to sleep or
// wakes the other (Bell). The model publishes what it wrote once a pass;
// the coder, once it has drained the ring, sleeps until the model rings for
// it, which it does when a batch has gathered (a wake-up costs a system
// call on both sides, so it is made rare), or at once when it waits for a
// figure, or at the end. Either side sleeps only after announcing it,
// and the other side looks for the announcement after publishing its own
// progress, both in sequentially consistent order, so no wake-up is lost.
#ifndef ZOV_COMPRESS_CODER_THREAD_H
#define ZOV_COMPRESS_CODER_THREAD_H

// The web build has no threads.
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define ZOV_CODER_THREAD 1
#else
#define ZOV_CODER_THREAD 0
#endif

#if ZOV_CODER_THREAD

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "coder/arithmetic_encoder.h"
#include "common/hot_inline.h"
#include "common/symbol_range.h"
#include "compress/flush_bound.h"

namespace zov {

// The ring's size and the batch that wakes the coder. A wake-up every 16 Ki
// ranges costs well under a per cent of the model's time; four batches in
// the ring leave the model room to go on while the coder wakes and works.
constexpr std::size_t RING_ENTRIES = std::size_t{1} << 16;
constexpr std::uint64_t WAKE_BATCH = std::uint64_t{1} << 14;
// What one pass may add to the ring: a mark and the ranges of up to 256
// bytes, each through its escapes from every order (the control symbols
// take a pass of their own).
constexpr int MOST_RANGES_PER_SYMBOL = 6;
constexpr std::uint64_t MOST_ENTRIES_PER_PASS = 1 + 256 * MOST_RANGES_PER_SYMBOL;
// Figures recorded by the coder and not yet reported: no more than the
// marks that the ring can hold (each comes with at least 256 ranges), and
// the one being made.
constexpr std::size_t FIGURE_SLOTS = 512;
static_assert(RING_ENTRIES / 257 + 2 < FIGURE_SLOTS, "the figures of every mark in the ring fit");
static_assert(MOST_ENTRIES_PER_PASS * 2 < RING_ENTRIES - WAKE_BATCH, "a pass fits beside a batch");

// An entry is a range (low, high and total in bits 0-47) or, with bit 63
// set, a command with its kind in bits 48-55 and a figure in bits 0-47.
enum class CoderCommand : std::uint8_t {
    mark,         // record the output figure of a check; bits 0-47: the input figure
    finish,       // finish the body and write it out; the coder's work is done
    writeOut,     // write out the complete bytes and stop (the model ran out of memory)
    stop,         // stop where it is (the input could not be read)
};

constexpr std::uint64_t COMMAND_BIT = std::uint64_t{1} << 63;

ZOV_HOT_INLINE std::uint64_t packRange(const SymbolRange& range) {
    return range.low | (std::uint64_t{range.high} << 16) | (std::uint64_t{range.total} << 32);
}
ZOV_HOT_INLINE SymbolRange unpackRange(std::uint64_t entry) {
    return {static_cast<std::uint16_t>(entry), static_cast<std::uint16_t>(entry >> 16),
            static_cast<std::uint16_t>(entry >> 32)};
}
inline std::uint64_t packCommand(CoderCommand command, std::int64_t figure) {
    return COMMAND_BIT | (std::uint64_t{static_cast<std::uint8_t>(command)} << 48) |
           (static_cast<std::uint64_t>(figure) & 0xFFFFFFFFFFFF);
}

// How the coder thread stands.
enum class CoderState : int {
    running,
    finished,    // the body is complete in the sink
    writeFailed, // the sink refused a block; nothing more is coded
    stopped,     // stopped on the model's command
};

struct CheckFigures {
    std::int64_t input;
    std::int64_t output;
};

// Where a thread sleeps when it has nothing to do, until the other rings.
// Only sleeping and waking take its lock, which happens once a batch. (The
// standard library's atomic wait would do, but some of its builds lose a
// wake-up that comes between their test of the value and their sleep.)
class Bell {
public:
    // The number of rings so far: sleep() returns once there are more.
    std::uint32_t rings() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return rings_;
    }
    void sleep(std::uint32_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        rung_.wait(lock, [&] { return rings_ != seen; });
    }
    void ring() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++rings_;
        }
        rung_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable rung_;
    std::uint32_t rings_ = 0;
};

// Everything the two threads share. Each side's counters are on cache lines
// of their own, so that publishing one does not disturb the other's.
struct CoderChannel {
    // Written by the model thread.
    alignas(64) std::atomic<std::uint64_t> head{0};     // entries published
    Bell coderBell;                                     // rung to wake the coder
    std::atomic<std::uint32_t> modelAsleep{0};
    // Written by the coder thread.
    alignas(64) std::atomic<std::uint64_t> tail{0};     // entries taken
    std::atomic<std::uint64_t> figuresDone{0};          // marks recorded
    std::atomic<int> state{static_cast<int>(CoderState::running)};
    Bell modelBell;                                     // rung to wake the model
    std::atomic<std::uint32_t> coderAsleep{0};
    // The coder's alone while it runs, the model's after it ended.
    alignas(64) ArithmeticEncoder* encoder = nullptr;
    BitWriter* writer = nullptr;
    std::int64_t finalFigure = 0;
    CheckFigures figures[FIGURE_SLOTS];
    alignas(64) std::uint64_t entries[RING_ENTRIES];
};

// The coder thread's work: takes the entries until a command ends it.
void runCoder(CoderChannel& channel);

// The model thread's side of the waiting.
void ringCoder(CoderChannel& channel);
// Waits until `ready()` holds; ready() reads the channel's counters.
template <class Ready>
void waitForCoder(CoderChannel& channel, Ready ready);

// The pause of a spinning wait.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

template <class Ready>
void waitForCoder(CoderChannel& channel, Ready ready) {
    // The coder is often about to deliver: a short spin saves a sleep.
    for (int spin = 0; spin < 4096; ++spin) {
        if (ready()) return;
        spinPause();
    }
    for (;;) {
        const std::uint32_t rings = channel.modelBell.rings();
        channel.modelAsleep.store(1, std::memory_order_seq_cst);
        if (ready()) break;
        channel.modelBell.sleep(rings);
    }
    channel.modelAsleep.store(0, std::memory_order_relaxed);
}

}  // namespace zov

#endif  // ZOV_CODER_THREAD

#endif
