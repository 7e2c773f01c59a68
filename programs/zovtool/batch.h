// zovtool: many files on many threads, reported as if one after another.
#ifndef ZOVTOOL_BATCH_H
#define ZOVTOOL_BATCH_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "zov/zov.h"

namespace zovtool {

// Runs work(i, worker) for every i below `count` on up to `threads` threads
// (worker is the thread's number, below `threads`), handing them out in
// order. On the calling thread, deliver(i) is called for each i in order,
// as soon as work(i) and every work before it have returned, and tick() at
// least every 100 ms until the last delivery. Where no thread can be
// started, the calling thread does the work itself, one after another.
// Once `stop` is set, the work not yet begun is skipped, and so is its
// delivery; the work done is delivered.
void runInOrder(std::size_t count, int threads, const std::function<void(std::size_t, int)>& work,
                const std::function<void(std::size_t)>& deliver, const std::function<void()>& tick,
                const std::atomic<bool>& stop);

// The bytes of the inputs that the files' runs have got through, for the
// progress bar of the whole batch.
struct BatchProgress {
    std::atomic<std::int64_t> done{0};
};

// One file's share in a BatchProgress: the position its coding loop
// reports, added as it moves on.
class FileProgress final : public zov::ProgressListener {
public:
    explicit FileProgress(BatchProgress& batch) : batch_(batch) {}
    void progress(std::int64_t inputPosition, std::int64_t) override { moveTo(inputPosition); }
    // The file is done: its whole size counts.
    void moveTo(std::int64_t position) {
        if (position > reached_) batch_.done.fetch_add(position - reached_, std::memory_order_relaxed);
        if (position > reached_) reached_ = position;
    }

private:
    BatchProgress& batch_;
    std::int64_t reached_ = 0;
};

}  // namespace zovtool

#endif
