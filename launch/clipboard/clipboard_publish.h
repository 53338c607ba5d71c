// The system clipboard side of the key hand-off (wxClipboard; needs the GUI libraries and a
// running wx GUI, so it lives apart from the core launch library). GUI thread only.
//
// On X11 the clipboard holds no data of its own: the owning process answers every read. So the
// launcher must not end right after the launch while the client may still be reading its key:
// ServeClipboardUntilTaken keeps answering until the block was read once, another program took
// the clipboard, or the time is up.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// An EL_ClipboardPublisher for the system clipboard: sets block as the data of format.
bool PublishClipboardBlock(std::string_view format, const std::vector<uint8_t>& block);

// The START control's hand-off: SEC_KEY=sec_key and SEC_TIME=now (seconds since 1970, UTC) under
// the client's format, published once. sec_key is the control's ANSI bytes.
bool PublishGameHandOff(std::string_view sec_key);

// True while a block published here is still ours on the clipboard and nobody has read it.
bool ClipboardBlockPending();

// Runs the GUI event loop until no block of ours is pending or timeout_ms have passed; returns at
// once when none is. Call it when the window is gone and the process is about to end (after the
// main loop, before wxWidgets shuts down). Says how the wait ended.
enum class EL_ClipboardServeEnd { NothingPending, Read, Taken, TimedOut };
inline constexpr uint32_t kClipboardServeMs = 60000;
EL_ClipboardServeEnd ServeClipboardUntilTaken(uint32_t timeout_ms = kClipboardServeMs);
