// The default skin as the launcher finds it in the archive appended to the program: every image a
// control draws is there and decodes, the panel's controls are all present, the background gives
// the window a clean outline, and texts sit where they can be read. A missing or broken file
// would leave a blank button or a window with holes, which nothing else reports.
#include "base/sfx_zip_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using ostrel::test::Widen;

struct Control {
  std::string type; // lower case
  std::string id;
  std::map<std::string, std::string> attrs;
  int x = 0, y = 0, width = 0, height = 0;

  std::string Attr(const char* name) const {
    auto it = attrs.find(name);
    return it == attrs.end() ? std::string() : it->second;
  }
};

struct Rect {
  int x, y, w, h;
  bool Overlaps(const Rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
};

class SkinFiles : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
      wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO))
      wxImage::AddHandler(new wxICOHandler);
  }

  void SetUp() override {
    ASSERT_TRUE(archive_.Open(Widen(OSTREL_RESOURCES_ZIP))) << OSTREL_RESOURCES_ZIP;
    const std::optional<std::string> xml = Entry("skin.xml");
    ASSERT_TRUE(xml) << "skin.xml is not in the archive";
    ASSERT_EQ(doc_.Parse(xml->data(), xml->size()), tinyxml2::XML_SUCCESS) << doc_.ErrorStr();
    const tinyxml2::XMLElement* root = doc_.FirstChildElement();
    ASSERT_NE(root, nullptr);
    const char* background = root->Attribute("background_image");
    ASSERT_NE(background, nullptr);
    background_name_ = std::string(background) + ".png";
    // The launcher reads the first "control" element and every element after it, whatever its
    // name.
    for (const tinyxml2::XMLElement* e = root->FirstChildElement("control"); e;
         e = e->NextSiblingElement()) {
      Control c;
      for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
        c.attrs[a->Name()] = a->Value();
      c.type = c.Attr("type");
      std::transform(c.type.begin(), c.type.end(), c.type.begin(),
                     [](unsigned char ch) { return std::tolower(ch); });
      c.id = c.Attr("id");
      c.x = std::atoi(c.Attr("x").c_str());
      c.y = std::atoi(c.Attr("y").c_str());
      c.width = std::atoi(c.Attr("width").c_str());
      c.height = std::atoi(c.Attr("height").c_str());
      controls_.push_back(c);
    }
  }

  std::optional<std::string> Entry(const std::string& name) {
    const int32_t index = archive_.FindEntry(Widen(name));
    std::string bytes;
    if (index < 0 || !archive_.ReadEntry(index, bytes))
      return std::nullopt;
    return bytes;
  }

  // The image the launcher would decode for an archive entry; invalid when missing or broken.
  wxImage Image(const std::string& name) {
    const std::optional<std::string> bytes = Entry(name);
    if (!bytes || bytes->empty())
      return wxImage();
    wxMemoryInputStream stream(bytes->data(), bytes->size());
    return wxImage(stream, wxBITMAP_TYPE_ANY);
  }

  const Control* Find(const std::string& id) const {
    for (const Control& c : controls_)
      if (c.id == id)
        return &c;
    return nullptr;
  }

  // The rectangle a control covers once the panel has placed it: the skin's size, else the size
  // of its first image.
  Rect Area(const Control& c) {
    Rect r{c.x, c.y, c.width, c.height};
    if (r.w == 0 || r.h == 0) {
      const std::string image = c.Attr("image");
      const wxImage first = Image(image + (c.type == "button" ? "_up.png" : ".png"));
      if (first.IsOk()) {
        r.w = first.GetWidth();
        r.h = first.GetHeight();
      }
    }
    return r;
  }

  EL_SfxZipReader archive_;
  tinyxml2::XMLDocument doc_;
  std::string background_name_;
  std::vector<Control> controls_;
};

bool IsTransparentInWindow(const wxImage& img, int x, int y) {
  return img.GetRed(x, y) == 0 && img.GetGreen(x, y) == 0 && img.GetBlue(x, y) == 0;
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double Luminance(unsigned char r, unsigned char g, unsigned char b) {
  auto lin = [](unsigned char v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

double Contrast(double a, double b) {
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TEST_F(SkinFiles, ThePanelFindsEveryControlItNeeds) {
  struct Need {
    const char* id;
    const char* type;
  };
  const Need needs[] = {
      {"START", "button"},    {"OPTION", "button"},       {"MINIMIZE", "button"},
      {"REGISTER", "button"}, {"PROGRESS_MAIN", "gauge"}, {"TEXT_MAIN", "text"},
      {"TEXT_SUB", "text"},   {"TEXT_DNSPEED", "text"},   {"IFRAME_MAIN", "iframe"},
  };
  for (const Need& need : needs) {
    const Control* c = Find(need.id);
    ASSERT_NE(c, nullptr) << need.id;
    EXPECT_EQ(c->type, need.type) << need.id;
  }
  EXPECT_TRUE(Find("QUIT") || Find("CLOSE")) << "no button hides the window";
  // The launcher's version is shown by a text of the run-time key.
  EXPECT_TRUE(std::any_of(controls_.begin(), controls_.end(), [](const Control& c) {
    return c.type == "text" && c.Attr("text") == "TEXT_PATCHER_VER";
  }));
  // Play and Options wait for the game files; START must be the last such button, because the
  // last one becomes the button whose state decides whether the game may start.
  EXPECT_EQ(Find("START")->Attr("enable_on_complete"), "true");
  const auto last_waiting = std::find_if(controls_.rbegin(), controls_.rend(), [](auto& c) {
    return c.type == "button" && !c.Attr("enable_on_complete").empty();
  });
  ASSERT_NE(last_waiting, controls_.rend());
  EXPECT_EQ(last_waiting->id, "START");
  std::set<std::string> ids;
  for (const Control& c : controls_)
    EXPECT_TRUE(ids.insert(c.id).second) << "two controls named " << c.id;
}

TEST_F(SkinFiles, EveryImageAControlDrawsIsInTheArchiveAndDecodes) {
  for (const Control& c : controls_) {
    const std::string base = c.Attr("image");
    EXPECT_EQ(base.find_first_of("/\\"), std::string::npos)
        << c.id << ": the archive holds bare file names only";
    if (c.type == "button") {
      wxSize size;
      for (const char* state : {"_up", "_on", "_dn", "_ds"}) {
        const wxImage img = Image(base + state + ".png");
        ASSERT_TRUE(img.IsOk()) << c.id << ": " << base << state << ".png";
        if (size == wxSize())
          size = img.GetSize();
        EXPECT_EQ(img.GetSize(), size) << c.id << state << ": states must line up";
        EXPECT_TRUE(c.width == 0 || (c.width == img.GetWidth() && c.height == img.GetHeight()))
            << c.id << state << " is drawn unscaled into a " << c.width << "x" << c.height
            << " control";
      }
      // The pressed state is painted without a mask: a transparent pixel would show garbage.
      const wxImage pressed = Image(base + "_dn.png");
      if (pressed.HasAlpha()) {
        for (int y = 0; y < pressed.GetHeight(); ++y) {
          for (int x = 0; x < pressed.GetWidth(); ++x) {
            ASSERT_EQ(pressed.GetAlpha(x, y), 255) << c.id << " pressed at " << x << "," << y;
          }
        }
      }
      EXPECT_FALSE(pressed.HasMask()) << c.id;
    } else if (c.type == "gauge") {
      const wxImage bar = Image(base + ".png");
      ASSERT_TRUE(bar.IsOk()) << c.id << ": " << base << ".png";
      EXPECT_FALSE(bar.HasAlpha() || bar.HasMask()) << c.id << ": the bar is drawn without mask";
    }
  }
}

TEST_F(SkinFiles, TheBackgroundGivesAShapedWindowWithoutHoles) {
  const wxImage bg = Image(background_name_);
  ASSERT_TRUE(bg.IsOk()) << background_name_;
  const int w = bg.GetWidth(), h = bg.GetHeight();
  // The window is as large as the non-black part: that part must touch all four edges, or the
  // window would be smaller than the picture the panel paints from its corner.
  int left = w, top = h, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!IsTransparentInWindow(bg, x, y)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(right, w - 1);
  EXPECT_EQ(bottom, h - 1);
  // Not a plain rectangle.
  EXPECT_TRUE(IsTransparentInWindow(bg, 0, 0) || IsTransparentInWindow(bg, w - 1, 0) ||
              IsTransparentInWindow(bg, 0, h - 1) || IsTransparentInWindow(bg, w - 1, h - 1));
  // Every black pixel must belong to the outside: one enclosed by the picture punches a hole
  // into the window. Flood the outside from the border and look for black that was not reached.
  std::vector<char> outside(static_cast<size_t>(w) * h, 0);
  std::vector<std::pair<int, int>> todo;
  auto visit = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h || outside[y * w + x] ||
        !IsTransparentInWindow(bg, x, y))
      return;
    outside[y * w + x] = 1;
    todo.emplace_back(x, y);
  };
  for (int x = 0; x < w; ++x)
    visit(x, 0), visit(x, h - 1);
  for (int y = 0; y < h; ++y)
    visit(0, y), visit(w - 1, y);
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    visit(x + 1, y), visit(x - 1, y), visit(x, y + 1), visit(x, y - 1);
  }
  int holes = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      holes += IsTransparentInWindow(bg, x, y) && !outside[y * w + x];
  EXPECT_EQ(holes, 0);

  // Controls are windows of their own: each must lie on the opaque part, and none may cover
  // another.
  std::vector<std::pair<std::string, Rect>> placed;
  for (const Control& c : controls_) {
    if (c.type == "text")
      continue; // texts take their size from the label; see the readability test
    const Rect r = Area(c);
    ASSERT_GT(r.w, 0) << c.id;
    ASSERT_GT(r.h, 0) << c.id;
    ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= w && r.y + r.h <= h) << c.id;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x)
        ASSERT_FALSE(IsTransparentInWindow(bg, x, y)) << c.id << " reaches outside the window";
    for (const auto& [other, o] : placed)
      EXPECT_FALSE(r.Overlaps(o)) << c.id << " covers " << other;
    placed.emplace_back(c.id, r);
  }
}

// Texts are drawn straight onto the background in the skin's colour; the strip where a typical
// label lands must contrast with that colour everywhere (4.5:1, the usual bar for body text), and
// must not run under a button, the bar or the news page.
TEST_F(SkinFiles, TextsAreReadableWhereTheySit) {
  const wxImage bg = Image(background_name_);
  ASSERT_TRUE(bg.IsOk());
  constexpr int kStripWidth = 140;
  for (const Control& c : controls_) {
    if (c.type != "text")
      continue;
    const std::string colour = c.Attr("color");
    ASSERT_EQ(colour.size(), 7u) << c.id << ": the default colour is the system's, not ours";
    const unsigned long rgb = std::strtoul(colour.c_str() + 1, nullptr, 16);
    const double ink = Luminance((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
    const int size = std::atoi(c.Attr("fontsize").c_str());
    ASSERT_GE(size, 8) << c.id;
    const Rect strip{c.x, c.y, kStripWidth, size * 96 / 72 + size / 2};
    ASSERT_LE(strip.x + strip.w, bg.GetWidth()) << c.id;
    ASSERT_LE(strip.y + strip.h, bg.GetHeight()) << c.id;
    double worst = 21;
    for (int y = strip.y; y < strip.y + strip.h; ++y)
      for (int x = strip.x; x < strip.x + strip.w; ++x)
        worst = std::min(
            worst, Contrast(ink, Luminance(bg.GetRed(x, y), bg.GetGreen(x, y), bg.GetBlue(x, y))));
    EXPECT_GE(worst, 4.5) << c.id << " in " << colour;
    for (const Control& other : controls_) {
      if (other.type != "text") {
        EXPECT_FALSE(strip.Overlaps(Area(other))) << c.id << " runs under " << other.id;
      }
    }
  }
}

TEST_F(SkinFiles, TheWindowIconDecodes) {
  const wxImage icon = Image("Ostrel.ico");
  ASSERT_TRUE(icon.IsOk());
  EXPECT_GE(icon.GetWidth(), 32);
  EXPECT_EQ(icon.GetWidth(), icon.GetHeight());
  // Something is drawn in it: the centre is opaque and not black.
  const int mid = icon.GetWidth() / 2;
  EXPECT_TRUE(!icon.HasAlpha() || icon.GetAlpha(mid, mid) == 255);
  EXPECT_GT(icon.GetRed(mid, mid) + icon.GetGreen(mid, mid) + icon.GetBlue(mid, mid), 0);
}

} // namespace
