/*
 * Draws a one-line status on standard error from the positions reported while a file is processed.
 * Each report checks the clock, and once the interval has passed the line is rebuilt from
 * position, total and time since construction, then overwritten in place. shown_ records whether a
 * bar is on the screen, so clear() erases only what was drawn; the destructor calls it too. Other
 * terminal output should come after clear(), or it shares the bar's line.
 */
#include "progress_bar.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "host.h"
#include "streams.h"

namespace zovtool {

namespace {

constexpr std::int64_t REDRAW_INTERVAL_MS = 100;
constexpr std::size_t LABEL_WIDTH = 40;

// The steady clock ignores changes to the system time, so elapsed times cannot turn negative.
std::int64_t monotonicMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void writeError(const std::string& text) { (void)writeText(zov::host::StandardStream::error, text); }

std::string rateText(double bytesPerSecond) {
    static const char* const units[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
    int unit = 0;
    // The bound on `unit` keeps the index inside the table. 13107200 is divided twice and gives
    // "12.5 MiB/s".
    while (bytesPerSecond >= 1024 && unit < 3) {
        bytesPerSecond /= 1024;
        ++unit;
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f %s", bytesPerSecond, units[unit]);
    return text;
}

// 3725 seconds give "1:02:05", 65 give "1:05".
std::string durationText(std::int64_t seconds) {
    char text[32];
    if (seconds >= 3600)
        (void)std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        (void)std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

std::string progressText(const std::string& label, std::int64_t done, std::int64_t total, double seconds) {
    // A long label keeps its last 37 bytes behind the dots, 40 in all, because the end of a path
    // holds the file name.
    std::string text = label.size() > LABEL_WIDTH ? "..." + label.substr(label.size() - (LABEL_WIDTH - 3)) : label;
    // A total of zero also drops the percentage, which avoids dividing by it.
    if (total > 0) {
        const std::int64_t shown = done < total ? done : total;
        char percent[8];
        (void)std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(shown * 100 / total));
        text += "  ";
        text += percent;
    }
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    text += "  " + rateText(rate);
    // A zero rate has no time left to show. With 420 of 1000 bytes after 2 seconds the rate is
    // 210, and 580 / 210 rounds to "0:03 left".
    if (total > 0 && rate > 0) {
        const double left = static_cast<double>(total - (done < total ? done : total)) / rate;
        text += "  " + durationText(static_cast<std::int64_t>(std::llround(left))) + " left";
    }
    return text;
}

// Starting lastDrawMs_ at startMs_ holds back the first bar for a full interval. Members are
// initialized in declaration order, so startMs_ must stay declared before lastDrawMs_.
ProgressBar::ProgressBar(bool enabled, std::string label, std::int64_t total)
    : enabled_(enabled), label_(std::move(label)), total_(total), startMs_(monotonicMs()), lastDrawMs_(startMs_) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::progress(std::int64_t inputPosition, std::int64_t) {
    if (!enabled_) return;
    const std::int64_t now = monotonicMs();
    if (now - lastDrawMs_ < REDRAW_INTERVAL_MS) return;
    lastDrawMs_ = now;
    // Carriage return, the bar, and an erase to the end of the line, so a
    // shorter bar leaves nothing of the last one.
    std::string line(1, '\r');
    line += progressText(label_, inputPosition, total_, static_cast<double>(now - startMs_) / 1000);
    line += "\x1b[K";
    writeError(line);
    shown_ = true;
}

void ProgressBar::clear() {
    if (!shown_) return;
    writeError("\r\x1b[K");
    shown_ = false;
}

bool stderrIsTerminal() { return zov::host::isTerminal(zov::host::StandardStream::error); }

}  // namespace zovtool
