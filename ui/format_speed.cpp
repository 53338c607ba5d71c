/*
 * Picks unit and decimals by byte thresholds: 1536 gives "1.500 KB/s", 3145728 gives "3.00 MB/s".
 */
#include "ui/format_speed.h"

#include "base/format.h"

std::u16string FormatSpeed(int32_t bytes_per_second) {
  const double rate = bytes_per_second;
  if (bytes_per_second <= 2048)
    return FormatArgs(u"%.3f KB/s", {rate / 1024});
  if (bytes_per_second <= 2097152)
    return FormatArgs(u"%.2f KB/s", {rate / 1024});
  return FormatArgs(u"%.2f MB/s", {rate / 1048576});
}
