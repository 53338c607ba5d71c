// A display of the test program's own: Xvfb on a display number the server picks itself
// (-displayfd), and the GUI toolkit initialized on it with the PNG handler registered, once per
// test program. Linking gui_environment.cpp installs it, so the tests run on a machine without a
// display and never touch the user's screen.
//
// The program also gets a desktop session of its own, set before the toolkit starts (GLib reads
// these folders once): a home folder with its data, cache and configuration folders, and a
// system browser that only writes down the addresses it is given, so no test opens a real one.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/image.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::test {

// Runs pending events and idle handlers until condition holds or the deadline passes; its last
// answer.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// The test program's home folder ($HOME; $XDG_DATA_HOME and $XDG_CACHE_HOME are its
// .local/share and .cache).
std::filesystem::path TestHome();

// The addresses handed to the system browser so far, oldest first.
std::vector<std::string> BrowserLaunches();

// A w x h image of one colour, with alpha when alpha < 255.
wxImage SolidImage(int width, int height, const wxColour& colour, unsigned char alpha = 255);
// The colour of one pixel of a bitmap.
wxColour PixelAt(const wxBitmap& bitmap, int x, int y);

} // namespace ostrel::test
