// MS-DOS date and time words: packing, unpacking, validity. Pure integer
// work; which moment the words stand for on a host (local time) is the
// host's business.
#include "zov/zov.h"

namespace zov {

namespace {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : DAYS[month - 1];
}

}  // namespace

bool isValidDosDateTime(const DosDateTime& f) {
    if (f.year < DOS_FIRST_YEAR || f.year > DOS_LAST_YEAR) return false;
    // The month is tested before daysInMonth uses month - 1 as an index, so 0 or 13 can't reach
    // its table.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month)) return false;
    return f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59;
}

bool packDosStamp(const DosDateTime& f, DosStamp& stamp) {
    if (!isValidDosDateTime(f)) return false;
    // Ten years after DOS_FIRST_YEAR, 15 March packs to 5120 + 96 + 15 = 5231.
    stamp.date = static_cast<std::uint16_t>(((f.year - DOS_FIRST_YEAR) << 9) | (f.month << 5) | f.day);
    // Five bits hold the seconds in steps of two, so 59 is stored as 29 and unpacks as 58.
    stamp.time = static_cast<std::uint16_t>((f.hour << 11) | (f.minute << 5) | (f.second / 2));
    return true;
}

DosStamp clampedDosStamp(const DosDateTime& fields) {
    if (fields.year > DOS_LAST_YEAR) return DOS_LAST_STAMP;
    DosDateTime f = fields;
    // Leap seconds would fail the validity test and lose the whole stamp.
    if (f.second == 60 || f.second == 61) f.second = 59;
    // Packing leaves the stamp alone on failure, so a year too early or an impossible field gives
    // DOS_FIRST_STAMP.
    DosStamp stamp = DOS_FIRST_STAMP;
    (void)packDosStamp(f, stamp);
    return stamp;
}

// Splits the bits without checking them: the month can come out as 0 or 15, the second as 62.
DosDateTime unpackDosStamp(const DosStamp& stamp) {
    DosDateTime f;
    f.year = DOS_FIRST_YEAR + (stamp.date >> 9);
    f.month = (stamp.date >> 5) & 0x0F;
    f.day = stamp.date & 0x1F;
    f.hour = stamp.time >> 11;
    f.minute = (stamp.time >> 5) & 0x3F;
    f.second = (stamp.time & 0x1F) * 2;
    return f;
}

bool isValidDosStamp(const DosStamp& stamp) { return isValidDosDateTime(unpackDosStamp(stamp)); }

}  // namespace zov
