/*
 * Worker threads draw indices from a shared counter and mark each in `done`, while the calling
 * thread walks the same indices in order and delivers the finished ones. The lock guards `done`
 * alone and is not held during work, deliver or tick, so a slow call there keeps no other thread
 * from marking.
 */
#include "batch.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zovtool {

void runInOrder(std::size_t count, int threads, const std::function<void(std::size_t, int)>& work,
                const std::function<void(std::size_t)>& deliver, const std::function<void()>& tick,
                const std::atomic<bool>& stop) {
    std::mutex lock;
    std::condition_variable finished;
    // 0: not done yet, 1: done, 2: skipped after a stop.
    const std::unique_ptr<unsigned char[]> done(new unsigned char[count]());
    std::atomic<std::size_t> next{0};
    auto worker = [&](int number) {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            const bool skipped = stop.load();
            if (!skipped) work(i, number);
            {
                const std::lock_guard<std::mutex> guard(lock);
                // A skipped index is marked too, or the calling thread would wait for it forever.
                // The lock also makes what work(i) wrote visible to deliver(i).
                done[i] = skipped ? 2 : 1;
            }
            finished.notify_one();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(worker, t);
        } catch (const std::system_error&) {
            break;  // the threads there are do the work
        }
    }
    if (pool.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            if (stop.load()) break;
            work(i, 0);
            deliver(i);
            tick();
        }
        return;
    }
    for (std::size_t delivered = 0; delivered < count;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            // The timeout lets tick() run while the next index is still being worked on.
            finished.wait_for(guard, std::chrono::milliseconds(100), [&] { return done[delivered] != 0; });
        }
        for (;;) {
            unsigned char state = 0;
            {
                const std::lock_guard<std::mutex> guard(lock);
                // The end is tested first, since done[count] lies past the array. With 0 and 2
                // done but not 1, this delivers 0 and stops.
                if (delivered == count || done[delivered] == 0) break;
                state = done[delivered];
            }
            if (state == 1) deliver(delivered);
            ++delivered;
        }
        tick();
    }
    for (std::thread& t : pool) t.join();
}

}  // namespace zovtool
