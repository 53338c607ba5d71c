// The launch flags word: set from the command line at startup, read afterwards by the patch
// thread (no data patch, automatic start) and the game launch (client pause).
#pragma once

#include <cstdint>

inline constexpr uint32_t LAUNCH_NO_DATA_PATCH = 1;
inline constexpr uint32_t LAUNCH_AUTO_START = 2;
inline constexpr uint32_t LAUNCH_CLIENT_PAUSE = 4;
