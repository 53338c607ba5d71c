/*
 * Validates a publisher's skin document and the images it names, collecting every fault rather
 * than stopping at the first. CheckSkin builds a one-shot SkinCheck whose Run parses skin.xml,
 * decodes the background and looks for holes in its black cut-out, and reads each control into a
 * box. It then checks text contrast against the background and overlaps between sized controls.
 * Images pass through a cache, so each is read, listed in names and reported at most once. Fail
 * records a fault and clears ok_, which Run returns; background_ points into a local of Run and is
 * valid only during it.
 */
#include "tools/publish_skin_check.h"

#include "base/skin_values.h"
#include "config/web_origin.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr std::string_view kSkinDocument = "skin.xml";
// The launcher's font when a text names no size, in points, and how a size in points becomes
// pixels on the 96-dpi screens the skins are drawn for.
constexpr int32_t kDefaultFontPoints = 10;
// 96 / 72 is about 1.333, so the 10-point default becomes about 13.3 pixels.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
// A line of text is about this much of its pixel size high, and a character this much wide.
constexpr double kLineHeight = 1.25;
// A 10-point text of 12 characters comes out roughly ceil(12 × 13.33 × 0.6) = 96 pixels wide and
// ceil(13.33 × 1.25) = 17 high.
constexpr double kCharacterWidth = 0.6;

struct Box {
  int64_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive

  // A box with zero or negative width or height is empty and overlaps nothing, so a control with
  // no size never conflicts.
  bool Empty() const { return right <= left || bottom <= top; }
  bool Overlaps(const Box& other) const {
    // Edges are half-open: boxes spanning 0 to 10 and 10 to 20 only touch and do not overlap.
    return !Empty() && !other.Empty() && left < other.right && other.left < right &&
           top < other.bottom && other.top < bottom;
  }
};

struct Control {
  std::string id;
  EL_SkinControlType type = SKIN_CONTROL_NONE;
  Box box;
  // Only sized controls take part in the overlap check.
  bool sized = false; // the box is known, not estimated from a text
  uint32_t colour = 0;
};

std::string Describe(const Box& box) {
  return std::to_string(box.left) + "," + std::to_string(box.top) + " to " +
         std::to_string(box.right) + "," + std::to_string(box.bottom);
}

class SkinCheck {
public:
  SkinCheck(const ReadPublisherFile& read, const LookupText& lookup,
            std::vector<std::string>& names, std::ostream& errors)
      : read_(read), lookup_(lookup), names_(names), errors_(errors) {}

  bool Run() {
    // A missing document fails with no message here, since the reader writes its own reason. The
    // document enters names before it is parsed.
    const std::optional<std::string> text = read_(kSkinDocument);
    if (!text)
      return false;
    names_.push_back(std::string(kSkinDocument));
    tinyxml2::XMLDocument document;
    if (document.Parse(text->data(), text->size()) != tinyxml2::XML_SUCCESS)
      return Fail(kSkinDocument, std::string("is not well-formed XML: ") + document.ErrorStr());
    const tinyxml2::XMLElement* root = document.RootElement();
    // A document with no root element is reported the same way as one without the attribute.
    const char* background = root ? root->Attribute("background_image") : nullptr;
    if (!background)
      return Fail(kSkinDocument, "names no background_image");
    // A background that cannot be decoded still lets the controls be read and overlap-checked;
    // only the contrast checks need background_.
    const std::optional<RgbaImage> back = Image(std::string(background) + ".png");
    if (back) {
      // Points into the local back, which lives until Run returns.
      background_ = &*back;
      if (const std::optional<Pixel> hole = FindOutlineHole(*back))
        Fail(std::string(background) + ".png",
             "the window's outline has a hole (black pixels inside the picture, the first at " +
                 std::to_string(hole->x) + "," + std::to_string(hole->y) +
                 "): black is where the window is cut out");
    }
    // Moves to every following sibling whatever its element name; ReadControl drops any element
    // that lacks a known type or an id.
    for (const tinyxml2::XMLElement* element = root->FirstChildElement("control"); element;
         element = element->NextSiblingElement())
      ReadControl(*element);
    if (background_) {
      for (const Control& control : controls_)
        if (control.type == SKIN_CONTROL_TEXT)
          CheckContrast(control);
    }
    CheckOverlaps();
    // Cleared before back goes out of scope, so the pointer never outlives the image it points
    // into.
    background_ = nullptr;
    return ok_;
  }

private:
  // Returns false so a caller can write return Fail(...). Callers that go on checking ignore the
  // result.
  bool Fail(std::string_view file, const std::string& what) {
    errors_ << file << ": " << what << "\n";
    ok_ = false;
    return false;
  }

  // Read and decoded once however many controls share it; failures are reported once too.
  std::optional<RgbaImage> Image(const std::string& name) {
    // A cached entry is returned as is, including a cached failure.
    if (const auto known = images_.find(name); known != images_.end())
      return known->second;
    // The slot is created empty before reading, so a name that fails stays cached as nullopt. A
    // second lookup returns at once without a second message.
    std::optional<RgbaImage>& image = images_[name];
    if (!IsBareName(name)) {
      Fail(kSkinDocument, "names the image \"" + name +
                              "\", which is not a file name alone: the launcher finds its files "
                              "by their bare names");
      return image;
    }
    const std::optional<std::string> bytes = read_(name);
    if (!bytes) {
      // The reader has already written its reason, so only ok_ is cleared.
      ok_ = false;
      return image;
    }
    // Listed once it could be read, even if it then fails to decode.
    names_.push_back(name);
    RgbaImage decoded;
    std::string why;
    if (!DecodePng(*bytes, decoded, why))
      Fail(name, "is not an image the launcher can show (" + why + ")");
    else
      image = std::move(decoded);
    return image;
  }

  // Rejects empty names, "." and "..", any slash or backslash, and embedded NUL bytes.
  static bool IsBareName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
  }

  void ReadControl(const tinyxml2::XMLElement& element) {
    const char* type = element.Attribute("type");
    const char* id = element.Attribute("id");
    Control control;
    // An unknown type string is expected to map to SKIN_CONTROL_NONE and so be dropped here.
    control.type = type ? ParseSkinControlType(type) : SKIN_CONTROL_NONE;
    // The launcher skips such an element, so it cannot break anything.
    if (control.type == SKIN_CONTROL_NONE || !id)
      return;
    control.id = id;
    auto number = [&](const char* name) {
      const char* value = element.Attribute(name);
      // A missing attribute counts as 0.
      return value ? ParseSkinNumber(value) : 0;
    };
    int64_t width = number("width"), height = number("height");
    control.box.left = number("x");
    control.box.top = number("y");
    // From the skin's own numbers; an image found below overrides this.
    control.sized = width > 0 && height > 0;
    const char* image = element.Attribute("image");
    if (image && (control.type == SKIN_CONTROL_BUTTON || control.type == SKIN_CONTROL_GAUGE)) {
      std::optional<RgbaImage> first;
      if (control.type == SKIN_CONTROL_BUTTON) {
        // All four state images are read, so each is checked and listed. The first that decodes
        // sets the size.
        for (const char* state : {"_up", "_on", "_ds", "_dn"}) {
          std::optional<RgbaImage> decoded = Image(std::string(image) + state + ".png");
          if (!first)
            first = std::move(decoded);
        }
      } else {
        first = Image(std::string(image) + ".png");
      }
      // The launcher sizes a control to its image, over whatever the skin says.
      if (first) {
        width = first->width;
        height = first->height;
        control.sized = true;
      }
    }
    if (const char* colour = element.Attribute("color"))
      control.colour = ParseSkinColour(colour);
    // Only a text with no usable size from the skin gets an estimated box, and it stays unsized
    // for the overlap check.
    if (control.type == SKIN_CONTROL_TEXT && !control.sized) {
      // A text is as large as its words: estimated from the text the locale gives it.
      const char* key = element.Attribute("text");
      const int32_t points = element.Attribute("fontsize")
                                 ? ParseSkinNumber(element.Attribute("fontsize"))
                                 : kDefaultFontPoints;
      // A fontsize of zero or less falls back to the 10-point default.
      const double pixels = (points > 0 ? points : kDefaultFontPoints) * kPixelsPerPoint;
      // When the lookup gives nullopt, the key's own length is used.
      const size_t characters = key ? lookup_(key).value_or(key).size() : 0;
      width = int64_t(std::ceil(double(characters) * pixels * kCharacterWidth));
      height = int64_t(std::ceil(pixels * kLineHeight));
    }
    control.box.right = control.box.left + width;
    control.box.bottom = control.box.top + height;
    const char* link = element.Attribute("link_url");
    // A link is checked only when the lookup yields a text; with no locale file it is skipped.
    if (const std::optional<std::string> address = link ? lookup_(link) : std::nullopt) {
      if (!ParseWebOrigin(*address))
        Fail(kSkinDocument, "the link of " + control.id + " (locale key " + link + ", \"" +
                                *address + "\") is not an http or https address");
    }
    controls_.push_back(std::move(control));
  }

  // The mean luminance under the text, so a few bright pixels of a pattern do not count as much
  // as the ground the text mostly stands on.
  void CheckContrast(const Control& control) {
    // Clipped to the background, so a text partly off the picture is judged on the visible part; a
    // text wholly off it is skipped.
    const Box box{std::max<int64_t>(control.box.left, 0), std::max<int64_t>(control.box.top, 0),
                  std::min<int64_t>(control.box.right, background_->width),
                  std::min<int64_t>(control.box.bottom, background_->height)};
    if (box.Empty())
      return;
    double sum = 0;
    for (int64_t y = box.top; y < box.bottom; ++y)
      for (int64_t x = box.left; x < box.right; ++x) {
        const uint8_t* p = background_->At(uint32_t(x), uint32_t(y));
        sum += RelativeLuminance(p[0], p[1], p[2]);
      }
    // A 100 × 20 box averages 2000 pixels, each weighted equally.
    const double ground = sum / double((box.right - box.left) * (box.bottom - box.top));
    // No colour given: the launcher draws the text in the toolkit's default, black.
    const uint32_t c = control.colour;
    // The low byte is taken as red, the next as green and the third as blue, so a colour of 0 is
    // black. Black on a white ground gives (1 + 0.05) / (0 + 0.05) = 21.
    const double text = RelativeLuminance(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    const double ratio = ContrastRatio(text, ground);
    if (ratio < kMinTextContrast) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "%.2f", ratio);
      Fail(kSkinDocument, "the text " + control.id +
                              " is hard to read: its colour has a contrast "
                              "of " +
                              shown + " to the picture under it (" + Describe(box) +
                              "), at least 3 is needed");
    }
  }

  // Texts whose size is only estimated stay out: their real extent depends on the font.
  void CheckOverlaps() {
    // Each unordered pair is tested once (j > i), so an overlap is reported once.
    for (size_t i = 0; i < controls_.size(); ++i)
      for (size_t j = i + 1; j < controls_.size(); ++j) {
        const Control& a = controls_[i];
        const Control& b = controls_[j];
        if (a.sized && b.sized && a.box.Overlaps(b.box))
          Fail(kSkinDocument, "the controls " + a.id + " (" + Describe(a.box) + ") and " + b.id +
                                  " (" + Describe(b.box) + ") overlap");
      }
  }

  const ReadPublisherFile& read_;
  const LookupText& lookup_;
  std::vector<std::string>& names_;
  std::ostream& errors_;
  std::map<std::string, std::optional<RgbaImage>> images_;
  std::vector<Control> controls_;
  const RgbaImage* background_ = nullptr;
  bool ok_ = true;
};

} // namespace

// Each channel is scaled to 0..1 and linearised: below 0.04045 by division, above it by the power
// curve. The weighted sum gives 1 for white and 0 for black.
double RelativeLuminance(uint8_t red, uint8_t green, uint8_t blue) {
  auto linear = [](uint8_t value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

double ContrastRatio(double luminance_a, double luminance_b) {
  const double lighter = std::max(luminance_a, luminance_b);
  const double darker = std::min(luminance_a, luminance_b);
  // The 0.05 offsets keep the ratio finite at black: black on black gives 1, black on white 21.
  return (lighter + 0.05) / (darker + 0.05);
}

// Seeds a flood fill from black pixels on all four edges and spreads it through 4-connected black
// pixels with an explicit stack. A row-by-row scan then returns the topmost, then leftmost, black
// pixel the fill did not reach.
std::optional<Pixel> FindOutlineHole(const RgbaImage& image) {
  const uint32_t w = image.width, h = image.height;
  auto outside = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = image.At(x, y);
    // Only the colour channels are tested; alpha plays no part.
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  };
  // Every black pixel that the edge reaches through black pixels (4 neighbours) is outside.
  std::vector<uint8_t> reached(size_t{w} * h, 0);
  std::vector<Pixel> todo;
  auto visit = [&](uint32_t x, uint32_t y) {
    const size_t at = size_t{y} * w + x;
    if (!reached[at] && outside(x, y)) {
      reached[at] = 1;
      todo.push_back({x, y});
    }
  };
  for (uint32_t x = 0; x < w; ++x) {
    visit(x, 0);
    visit(x, h - 1);
  }
  for (uint32_t y = 0; y < h; ++y) {
    visit(0, y);
    visit(w - 1, y);
  }
  while (!todo.empty()) {
    const Pixel p = todo.back();
    todo.pop_back();
    if (p.x > 0)
      visit(p.x - 1, p.y);
    if (p.x + 1 < w)
      visit(p.x + 1, p.y);
    if (p.y > 0)
      visit(p.x, p.y - 1);
    if (p.y + 1 < h)
      visit(p.x, p.y + 1);
  }
  // Reached only after the fill has drained, so every black pixel still unreached lies in an
  // enclosed region.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (outside(x, y) && !reached[size_t{y} * w + x])
        return Pixel{x, y};
  return std::nullopt;
}

// Each call builds a fresh checker, so no cache or fault state carries over between skins.
bool CheckSkin(const ReadPublisherFile& read, const LookupText& lookup,
               std::vector<std::string>& names, std::ostream& errors) {
  return SkinCheck(read, lookup, names, errors).Run();
}
