// A transfer rate as the launcher window shows it: KB/s with three decimals up to 2 KB/s, two
// decimals up to 2 MB/s, then MB/s with two decimals.
#pragma once

#include <cstdint>
#include <string>

std::u16string FormatSpeed(int32_t bytes_per_second);
