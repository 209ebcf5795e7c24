/*
 * Reads the system clocks: a nanosecond count for measuring intervals, and the wall clock split
 * into calendar fields, local or UTC, through one shared conversion.
 */
#include <time.h>

#include "platform/Platform.h"

namespace vexon {
namespace platform {

uint64_t MonotonicCounter() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t CounterFrequency() { return 1000000000ull; }

namespace {
DateTime FromTm(const struct tm& t) {
  DateTime d;
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second reads as :59
  return d;
}
}  // namespace

DateTime LocalNow() {
  time_t now = ::time(nullptr);
  struct tm t {};
  ::localtime_r(&now, &t);
  return FromTm(t);
}

DateTime UtcNow() {
  time_t now = ::time(nullptr);
  struct tm t {};
  ::gmtime_r(&now, &t);
  return FromTm(t);
}

}  // namespace platform
}  // namespace vexon
