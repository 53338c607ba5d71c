// Waiting that gives way to a stop request: the one sleep loop of the patch thread's stages.
#pragma once

#include <cstdint>
#include <functional>

// Sleeps for ms, waking every poll_ms to ask keep_running. True when the time passed, false as
// soon as keep_running says to stop (at most poll_ms after it changes).
bool SleepWhileRunning(uint32_t ms, uint32_t poll_ms, const std::function<bool()>& keep_running);
