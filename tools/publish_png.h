// PNG images for the publisher's checks of a skin, decoded by libpng: the decoder behind the
// launcher's own image handler, without the GUI libraries the launcher links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels; // 4 bytes a pixel (red, green, blue, alpha), row after row

  const uint8_t* At(uint32_t x, uint32_t y) const { return &pixels[(size_t{y} * width + x) * 4]; }
};

// Decodes bytes into out. False with the decoder's reason in why for anything that is not a
// whole, valid PNG image, and for one of more than kMaxPngPixels pixels (no skin image is that
// large, and the check must not allocate what a crafted header asks for).
inline constexpr uint64_t kMaxPngPixels = 16ull * 1024 * 1024;
bool DecodePng(std::string_view bytes, RgbaImage& out, std::string& why);
