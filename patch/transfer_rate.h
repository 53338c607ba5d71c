// The download rate that the progress record shows, computed the same way for the self-update's
// download and for the transfers of a file set.
#pragma once

#include <cstdint>

// Bytes per second for bytes received over elapsed_ms, rounded down and capped at the largest
// value the progress record holds. No time at all counts as one millisecond: a piece that
// arrives within the first millisecond must not divide by zero.
int32_t BytesPerSecond(uint64_t bytes, uint32_t elapsed_ms);
