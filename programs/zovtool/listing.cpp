/*
 * Builds the text of a listing as strings and leaves printing to the caller. Title, entry lines
 * and totals share one column layout, so a width changed in one format must change in the others.
 * The restored flag has to be the same in all three calls, since it adds two columns.
 */
#include "listing.h"

#include <cstdio>

#include "tool_naming.h"

namespace zovtool {

std::string stampText(std::uint16_t date, std::uint16_t time) {
    const zov::DosDateTime f = zov::unpackDosStamp(zov::DosStamp{date, time});
    char text[32];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                        f.second);
    return text;
}

std::string attributeText(std::uint16_t attributes) {
    attributes = static_cast<std::uint16_t>(attributes & ~zov::SMALL_ALPHABET_FLAG);
    static constexpr struct {
        std::uint16_t bit;
        char letter;
    } LETTERS[] = {{0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x20, 'A'}};
    std::string text;
    // Collects the bits without a letter: 0x30 loses 0x20 to 'A' and leaves 0x10, shown as
    // "+0010".
    std::uint16_t rest = attributes;
    for (const auto& l : LETTERS) {
        text += (attributes & l.bit) ? l.letter : '-';
        rest = static_cast<std::uint16_t>(rest & ~l.bit);
    }
    if (rest != 0) {
        char hex[8];
        (void)std::snprintf(hex, sizeof hex, "+%04X", rest);
        text += hex;
    }
    return text;
}

namespace {

std::string ratioText(std::int64_t compressed, std::int64_t restored) {
    // Avoids dividing by zero for an empty file and covers the -1 of an entry not decoded.
    if (restored <= 0) return "--";
    // 25 bytes from 100 give "75.0%"; 150 from 100 give "-50.0%", as the file grew.
    char text[16];
    (void)std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * (1.0 - static_cast<double>(compressed) / static_cast<double>(restored)));
    return text;
}

std::string sizes(std::int64_t compressed, std::int64_t restored, bool withRestored) {
    char text[64];
    if (withRestored)
        (void)std::snprintf(text, sizeof text, "%12lld %12lld %7s", static_cast<long long>(compressed),
                      static_cast<long long>(restored), ratioText(compressed, restored).c_str());
    else
        (void)std::snprintf(text, sizeof text, "%12lld", static_cast<long long>(compressed));
    return text;
}

}  // namespace

std::string listTitle(bool restored) {
    std::string title = restored ? "  compressed     restored   ratio" : "  compressed";
    return title + "  extension  date       time      attr  alphabet  name\n";
}

std::string listLine(const ListEntry& entry, bool restored) {
    const zov::FileHeader& h = entry.header;
    char text[96];
    (void)std::snprintf(text, sizeof text, "  %-9s  %s  %-4s  %-8s  ", displayedExtension(h.extension).c_str(),
                  stampText(h.date, h.time).c_str(), attributeText(h.attributes).c_str(),
                  (h.attributes & zov::SMALL_ALPHABET_FLAG) ? "small" : "full");
    // The name is appended outside the fixed buffer, so a long one is not cut off.
    return sizes(entry.compressed, entry.restored, restored) + text + entry.name + "\n";
}

std::string listTotals(std::int64_t compressed, std::int64_t restoredTotal, bool restored) {
    // The ratio comes from the summed sizes, not from averaging the entries' ratios. Without
    // restored, the second sum is ignored.
    return sizes(compressed, restoredTotal, restored) + "  (totals)\n";
}

}  // namespace zovtool
