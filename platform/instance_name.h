// The name of the launcher's single-instance lock. The window launcher and ostrel-patch take the
// same lock, as both write the same game folder: one excludes the other.
#pragma once

namespace ostrel::platform {

inline constexpr char kInstanceMutexName[] = "D1A41C06-CECA-45b0-A3C0-347271EED100";

} // namespace ostrel::platform
