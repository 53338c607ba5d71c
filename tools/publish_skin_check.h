// The publisher's skin, checked before a launcher carries it: every image the skin names is
// there and decodes, the window's outline has no holes, texts stand out from what lies under
// them, and controls do not cover each other. The launcher itself takes a damaged skin quietly
// (a blank state, a window with holes), so these faults must be found here, where the publisher
// sees them.
#pragma once

#include "tools/publish_png.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// A file of the publisher's folder by its bare name; nullopt (with the reason written to the
// errors) when it cannot be read or is not a plain file of that folder.
using ReadPublisherFile = std::function<std::optional<std::string>(std::string_view name)>;

// The text of a locale key as the launcher would show it (the key itself when the file lacks it);
// nullopt when there is no readable locale file, whose fault is told elsewhere.
using LookupText = std::function<std::optional<std::string>(std::string_view key)>;

// Smallest contrast ratio (as the Web Content Accessibility Guidelines define it) between a text's
// colour and the pixels under it; 3 is their floor for large text.
inline constexpr double kMinTextContrast = 3.0;

// Relative luminance and the contrast ratio of two luminances, by the same guidelines.
double RelativeLuminance(uint8_t red, uint8_t green, uint8_t blue);
double ContrastRatio(double luminance_a, double luminance_b);

// The first pixel of a hole in the outline, or nullopt. The launcher cuts the window out of the
// background: pure black pixels are outside it. Black pixels that do not reach the image's edge
// through other black pixels are holes in the window.
struct Pixel {
  uint32_t x, y;
};
std::optional<Pixel> FindOutlineHole(const RgbaImage& background);

// Checks "skin.xml" and every image it names. names receives the bare name of each file the skin
// uses (the document first), for the launcher to carry. False when anything is wrong; every
// problem is written to errors, naming its file.
bool CheckSkin(const ReadPublisherFile& read, const LookupText& lookup,
               std::vector<std::string>& names, std::ostream& errors);
