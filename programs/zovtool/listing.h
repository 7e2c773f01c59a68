// zovtool: the lines of -l.
#ifndef ZOVTOOL_LISTING_H
#define ZOVTOOL_LISTING_H

#include <cstdint>
#include <string>

#include "zov/zov.h"

namespace zovtool {

// The date and time words as they are stored, field by field:
// "1992-05-17 14:30:20". Words that name no valid moment show their fields
// all the same ("1980-00-00 00:00:00").
std::string stampText(std::uint16_t date, std::uint16_t time);

// The attribute word without the small-alphabet flag, as the letters R
// (read-only), H (hidden), S (system) and A (archive), '-' for each one
// that is clear; any other bit set adds "+" and the rest in hex:
// 0x21 gives "R--A", 0x30 gives "---A+0010".
std::string attributeText(std::uint16_t attributes);

struct ListEntry {
    std::string name;
    zov::FileHeader header;
    std::int64_t compressed = 0;
    std::int64_t restored = -1;  // -1: not decoded
};

// The column titles and one line per archive; `restored` adds the restored
// size and the ratio (the space saved, as a percentage of the restored size).
std::string listTitle(bool restored);
std::string listLine(const ListEntry& entry, bool restored);
// The totals of several archives.
std::string listTotals(std::int64_t compressed, std::int64_t restoredTotal, bool restored);

}  // namespace zovtool

#endif
