// The launcher's icon for its window and the tray: the skin's "Ostrel.ico", else a copy of the
// default icon compiled into the program, so the tray always shows an icon to bring a hidden
// window back from. GUI thread only.
#pragma once

#include <wx/bitmap.h>

// "Ostrel.ico" from the archive appended to the program, else from the working folder; the
// built-in icon when neither holds an icon that decodes.
wxBitmap LoadLauncherIcon();

// The icon compiled into the program (the default skin's Ostrel.ico at build time).
wxBitmap BuiltInLauncherIcon();
