/*
 * Decodes a PNG with libpng's simplified API in two steps: the header is read first so the pixel
 * count can be bounded before any buffer is allocated, then the whole image is decoded as 8-bit
 * RGBA into out. On every failure the png_image is freed and why holds a reason.
 */
#include "tools/publish_png.h"

#include <png.h>

bool DecodePng(std::string_view bytes, RgbaImage& out, std::string& why) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    why = image.message;
    png_image_free(&image);
    return false;
  }
  if (image.width == 0 || image.height == 0 ||
      uint64_t{image.width} * image.height > kMaxPngPixels) {
    why = "the image is " + std::to_string(image.width) + " by " + std::to_string(image.height) +
          " pixels";
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
  // The whole image is decoded, so a file cut short or with a damaged stream fails here.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    why = image.message;
    png_image_free(&image);
    // out is reset so a failed decode leaves no half-filled image behind.
    out = {};
    return false;
  }
  return true;
}
