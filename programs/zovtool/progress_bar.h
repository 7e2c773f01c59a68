// zovtool: the progress bar, shown only when standard error is a terminal.
//
//   notes.txt  42%  12.5 MiB/s  0:07 left
//
// The figure that moves is the position reached in the input (the file
// being compressed, or the ZOV file being restored or tested). The bar is
// redrawn at most every 100 ms and removed again when the file is done, so
// a short run shows nothing and the terminal keeps only the messages.
#ifndef ZOVTOOL_PROGRESS_BAR_H
#define ZOVTOOL_PROGRESS_BAR_H

#include <cstdint>
#include <string>

#include "zov/zov.h"

namespace zovtool {

// The text of one bar: `label`, then the percentage of `total` (left out
// when the total is not known, i.e. negative), the rate and the time left.
std::string progressText(const std::string& label, std::int64_t done, std::int64_t total, double seconds);

class ProgressBar final : public zov::ProgressListener {
public:
    // `enabled` false: the bar draws nothing.
    ProgressBar(bool enabled, std::string label, std::int64_t total);
    ~ProgressBar() override;
    void progress(std::int64_t inputPosition, std::int64_t) override;
    // Removes the bar from the screen.
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
    std::string label_;
    std::int64_t total_;
    std::int64_t startMs_;
    std::int64_t lastDrawMs_;
};

// Standard error is a terminal.
bool stderrIsTerminal();

}  // namespace zovtool

#endif
