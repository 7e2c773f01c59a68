#include "compress/coder_thread.h"

#if ZOV_CODER_THREAD

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zov {

namespace {

constexpr std::uint64_t RING_MASK = RING_ENTRIES - 1;
static_assert((RING_ENTRIES & RING_MASK) == 0, "the ring's size is a power of two");
// Entries taken between two publications of the tail, so that a model
// waiting for room goes on soon.
constexpr std::uint64_t TAIL_STEP = 1024;

void wakeModel(CoderChannel& channel) {
    if (channel.modelAsleep.load(std::memory_order_seq_cst) != 0 &&
        channel.modelAsleep.exchange(0, std::memory_order_seq_cst) != 0) {
        channel.modelBell.ring();
    }
}

void publishTail(CoderChannel& channel, std::uint64_t tail) {
    channel.tail.store(tail, std::memory_order_seq_cst);
    wakeModel(channel);
}

void end(CoderChannel& channel, CoderState state) {
    channel.state.store(static_cast<int>(state), std::memory_order_seq_cst);
    wakeModel(channel);
}

// Sleeps while nothing new has been published after `tail`.
void sleepUnlessPublished(CoderChannel& channel, std::uint64_t tail) {
    const std::uint32_t rings = channel.coderBell.rings();
    channel.coderAsleep.store(1, std::memory_order_seq_cst);
    if (channel.head.load(std::memory_order_seq_cst) == tail) channel.coderBell.sleep(rings);
    channel.coderAsleep.store(0, std::memory_order_relaxed);
}

// Carries out a command. Returns false when the coder's work is over.
bool obey(CoderChannel& channel, std::uint64_t entry) {
    ArithmeticEncoder& encoder = *channel.encoder;
    BitWriter& writer = *channel.writer;
    const auto command = static_cast<CoderCommand>((entry >> 48) & 0xFF);
    switch (command) {
        case CoderCommand::mark: {
            // After a refused block the one-thread loop makes no further
            // check, so no figure is recorded after one here either.
            if (writer.failed) {
                end(channel, CoderState::writeFailed);
                return false;
            }
            const std::uint64_t done = channel.figuresDone.load(std::memory_order_relaxed);
            CheckFigures& figures = channel.figures[done % FIGURE_SLOTS];
            figures.input = static_cast<std::int64_t>(entry & 0xFFFFFFFFFFFF);
            figures.output = compressedBytesWritten(encoder, writer);
            channel.figuresDone.store(done + 1, std::memory_order_seq_cst);
            wakeModel(channel);
            return true;
        }
        case CoderCommand::finish: {
            finishEncoder(encoder, writer);
            const bool written = flushBitWriter(writer);
            channel.finalFigure = compressedBytesWritten(encoder, writer);
            end(channel, written ? CoderState::finished : CoderState::writeFailed);
            return false;
        }
        case CoderCommand::writeOut:
            writeCompleteBytes(writer);
            end(channel, CoderState::stopped);
            return false;
        case CoderCommand::stop:
            end(channel, CoderState::stopped);
            return false;
    }
    return false;
}

}  // namespace

#if defined(__SSE2__)

namespace {

// x * 16386 in each 32-bit lane (SSE2 multiplies only 16-bit lanes).
__m128i times16386(__m128i x) { return _mm_add_epi32(_mm_slli_epi32(x, 14), _mm_slli_epi32(x, 1)); }

// The float bits of each 32-bit lane's value, as addRangeQuickly takes them.
__m128i floatBits(__m128i x) { return _mm_castps_si128(_mm_cvtepi32_ps(x)); }

// Adds the four 32-bit lanes of `x`, each widened with its sign, to the two
// 64-bit lanes of `sum`.
__m128i addWidened(__m128i sum, __m128i x) {
    const __m128i sign = _mm_srai_epi32(x, 31);
    return _mm_add_epi64(sum, _mm_add_epi64(_mm_unpacklo_epi32(x, sign), _mm_unpackhi_epi32(x, sign)));
}

std::int64_t lanesSum(__m128i x) {
    std::int64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), x);
    return lanes[0] + lanes[1];
}

}  // namespace

// Four entries at a time: the same conversions, in the same rounding, as
// addRangeQuickly makes one by one.
QuickBits quickBitsOf(const std::uint64_t* first, std::size_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i most = zero, least = zero;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Each entry holds low, high, total and 0 as 16-bit lanes; two
        // rounds of interleaving put the four lows, highs and totals side by side.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i + 2));
        const __m128i even = _mm_unpacklo_epi16(a, b);
        const __m128i odd = _mm_unpackhi_epi16(a, b);
        const __m128i lowsAndHighs = _mm_unpacklo_epi16(even, odd);
        const __m128i totals = _mm_unpacklo_epi16(_mm_unpackhi_epi16(even, odd), zero);
        const __m128i widths =
            _mm_sub_epi32(_mm_unpackhi_epi16(lowsAndHighs, zero), _mm_unpacklo_epi16(lowsAndHighs, zero));
        const __m128i total = floatBits(times16386(totals));
        const __m128i width = times16386(widths);
        most = addWidened(most, _mm_sub_epi32(total, floatBits(_mm_sub_epi32(width, totals))));
        least = addWidened(least, _mm_sub_epi32(total, floatBits(_mm_add_epi32(width, totals))));
    }
    QuickBits bits;
    bits.most = lanesSum(most);
    bits.least = lanesSum(least);
    for (; i < count; ++i) addRangeQuickly(bits, unpackRange(first[i]));
    return bits;
}

#else

QuickBits quickBitsOf(const std::uint64_t* first, std::size_t count) {
    QuickBits bits;
    for (std::size_t i = 0; i < count; ++i) addRangeQuickly(bits, unpackRange(first[i]));
    return bits;
}

#endif

void ringCoder(CoderChannel& channel) {
    if (channel.coderAsleep.load(std::memory_order_seq_cst) != 0 &&
        channel.coderAsleep.exchange(0, std::memory_order_seq_cst) != 0) {
        channel.coderBell.ring();
    }
}

void runCoder(CoderChannel& channel) {
    ArithmeticEncoder& encoder = *channel.encoder;
    BitWriter& writer = *channel.writer;
    std::uint64_t tail = channel.tail.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t head = channel.head.load(std::memory_order_acquire);
        if (head == tail) {
            sleepUnlessPublished(channel, tail);
            continue;
        }
        while (tail != head) {
            const std::uint64_t stop = std::min(head, (tail | (TAIL_STEP - 1)) + 1);
            for (; tail != stop; ++tail) {
                const std::uint64_t entry = channel.entries[tail & RING_MASK];
                if (entry & COMMAND_BIT) [[unlikely]] {
                    if (!obey(channel, entry)) {
                        publishTail(channel, tail + 1);
                        return;
                    }
                    continue;
                }
                encodeRange(encoder, writer, unpackRange(entry));
            }
            publishTail(channel, tail);
        }
    }
}

}  // namespace zov

#endif
