#include "compress/coder_thread.h"

#if ZOV_CODER_THREAD

#include <algorithm>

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
