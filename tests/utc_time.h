// Seconds since the epoch of a UTC date and time, for the tests that check
// how file times map onto the DOS date and time words.
#ifndef ZOV_TESTS_UTC_TIME_H
#define ZOV_TESTS_UTC_TIME_H

#include <cstdint>
#include <ctime>

namespace zovtime {

inline std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&t));
}

}  // namespace zovtime

#endif
