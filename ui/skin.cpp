#include "ui/skin.h"

#include "base/key_value_list.h"
#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/sfx_zip_reader.h"
#include "base/text.h"
#include "ui/skin_button.h"
#include "ui/skin_gauge.h"

#include <tinyxml2.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/settings.h>

#include <memory>

namespace {

std::unique_ptr<EL_Skin> g_skin;

// The attribute's value, or nullptr when absent.
const char* Attribute(const tinyxml2::XMLElement& element, const char* name) {
  return element.Attribute(name);
}

std::u16string Converted(const char* text) {
  return text ? AnsiToWide(text) : std::u16string();
}

// The font is set up only when the skin asks for one, so the panel leaves other controls' fonts
// alone.
void ReadFont(const tinyxml2::XMLElement& element, EL_SkinControlDesc& desc) {
  const char* face = Attribute(element, "font");
  const char* size = Attribute(element, "fontsize");
  const char* italic = Attribute(element, "italic");
  const char* bold = Attribute(element, "bold");
  if (!face && !size && !italic && !bold)
    return;
  wxFont font(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize(),
              wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
  if (face)
    font.SetFaceName(wxString::FromUTF8(WideToUtf8(AnsiToWide(face))));
  // A size that is no positive number would make the text invisible: the default size stays.
  if (size && ParseSkinNumber(size) > 0)
    font.SetPointSize(ParseSkinNumber(size));
  if (italic && std::string_view(italic) != "false")
    font.SetStyle(wxFONTSTYLE_ITALIC);
  if (bold && std::string_view(bold) != "false")
    font.SetWeight(wxFONTWEIGHT_BOLD);
  desc.font = font;
}

// A control element into a description; false for an unknown type or a missing type or id.
bool ReadControl(const tinyxml2::XMLElement& element, std::u16string_view prefix,
                 const EL_KeyValueList& links, EL_SkinControlDesc& desc) {
  const char* type = Attribute(element, "type");
  const char* id = Attribute(element, "id");
  if (!type || !id)
    return false;
  desc.type = ParseSkinControlType(type);
  if (desc.type == SKIN_CONTROL_NONE)
    return false;
  desc.id = Converted(id);
  if (const char* image = Attribute(element, "image"))
    desc.image = std::u16string(prefix) + Converted(image);
  if (const char* text = Attribute(element, "text"))
    desc.text = Localized(Converted(text));
  if (const char* link = Attribute(element, "link_url")) {
    // An operator's "patch.cfg" line for this control wins over the skin's locale key.
    if (const std::string* value = links.Find(id))
      desc.link = AnsiToWide(*value);
    else
      desc.link = Localized(Converted(link));
  }
  desc.exec_path = Converted(Attribute(element, "exec_path"));
  desc.exec_args = Converted(Attribute(element, "exec_args"));
  if (const char* key = Attribute(element, "sec_key"))
    desc.sec_key = key;
  auto number = [&](const char* name) {
    const char* value = Attribute(element, name);
    return value ? ParseSkinNumber(value) : 0;
  };
  desc.x = number("x");
  desc.y = number("y");
  desc.width = number("width");
  desc.height = number("height");
  if (const char* colour = Attribute(element, "color"))
    desc.color = ParseSkinColour(colour);
  if (const char* colour = Attribute(element, "bg_color"))
    desc.bg_color = ParseSkinColour(colour);
  if (const char* flag = Attribute(element, "enable_on_complete")) {
    if (!EqualsNoCase(flag, "false") && !EqualsNoCase(flag, "0"))
      desc.flags |= SKIN_CONTROL_ENABLE_ON_COMPLETE;
  }
  ReadFont(element, desc);
  return true;
}

// The bytes of a skin file: the archive entry of that name, else the disk file.
std::string ReadSkinFile(std::u16string_view path) {
  std::string buffer;
  {
    EL_SfxZipReader reader;
    if (reader.Open(FromPath(ResourceExecutable()))) {
      const int32_t index = reader.FindEntry(path);
      if (index >= 0 && reader.ReadEntry(index, buffer))
        return buffer;
    }
  }
  buffer.clear();
  if (!LoadFileFromDisk(buffer, path, nullptr))
    buffer.clear();
  return buffer;
}

} // namespace

bool EL_Skin::Create(std::u16string_view folder, EL_MessageList* messages) {
  Destroy();
  std::unique_ptr<EL_Skin> skin(new EL_Skin);
  if (!skin->Load(folder, messages))
    return false;
  g_skin = std::move(skin);
  return true;
}

void EL_Skin::Destroy() {
  g_skin.reset();
}

EL_Skin* EL_Skin::Get() {
  return g_skin.get();
}

bool EL_Skin::Load(std::u16string_view folder, EL_MessageList* messages) {
  std::u16string background_path;
  std::vector<EL_SkinControlDesc> controls;
  if (!Parse(folder, background_path, controls, messages))
    return false;
  background_path_ = std::move(background_path);
  controls_ = std::move(controls);
  // A background that cannot be read leaves an invalid bitmap: the window then has no picture,
  // which is not a reason to refuse the skin.
  background_ = LoadSkinBitmap(background_path_);
  return true;
}

bool EL_Skin::Parse(std::u16string_view folder, std::u16string& background_path,
                    std::vector<EL_SkinControlDesc>& controls, EL_MessageList* messages) {
  std::u16string prefix = std::u16string(folder) + Localized(u"/");
  std::string text;
  {
    EL_SfxZipReader reader;
    if (reader.Open(FromPath(ResourceExecutable()))) {
      const int32_t index = reader.FindEntry(u"skin.xml");
      if (index < 0 || !reader.ReadEntry(index, text))
        text.clear();
      // With an archive every skin file is looked up by its bare name: the archive first, then
      // the working folder, never the skin folder.
      prefix.clear();
    }
  }
  if (text.empty() && !LoadFileFromDisk(text, prefix + u"skin.xml", nullptr))
    text.clear();
  if (text.empty()) {
    AddLocalizedError(messages, u"ERROR_NO_SKIN");
    return false;
  }

  EL_KeyValueList links;
  links.Load();

  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* root = nullptr;
  const char* background = nullptr;
  if (document.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS) {
    root = document.RootElement();
    background = root ? root->Attribute("background_image") : nullptr;
  }
  // Without its background a skin has no window outline: treated as a malformed document.
  if (!background) {
    AddLocalizedError(messages, u"XML_PARSING_ERROR");
    return false;
  }

  std::vector<EL_SkinControlDesc> read;
  for (const tinyxml2::XMLElement* element = root->FirstChildElement("control"); element;
       element = element->NextSiblingElement()) {
    EL_SkinControlDesc desc;
    if (ReadControl(*element, prefix, links, desc))
      read.push_back(std::move(desc));
  }
  background_path = prefix + Converted(background) + u".png";
  controls = std::move(read);
  return true;
}

bool EL_Skin::LoadControlImages(const EL_SkinControlDesc& desc, EL_SkinWindow* control) {
  if (!control)
    return false;
  auto apply_size = [control](const wxImage& image) {
    if (image.IsOk() && image.GetWidth() > 0 && image.GetHeight() > 0)
      control->SetSize(wxSize(image.GetWidth(), image.GetHeight()));
  };
  switch (desc.type) {
  case SKIN_CONTROL_BUTTON: {
    const wxImage up = LoadSkinImage(desc.image + u"_up.png");
    const wxImage on = LoadSkinImage(desc.image + u"_on.png");
    const wxImage ds = LoadSkinImage(desc.image + u"_ds.png");
    const wxImage dn = LoadSkinImage(desc.image + u"_dn.png");
    control->SetStateImages(up, on, ds);
    if (EL_SkinButton* button = wxDynamicCast(control, EL_SkinButton))
      button->SetPressedImage(dn);
    apply_size(up);
    return true;
  }
  case SKIN_CONTROL_GAUGE: {
    const wxImage bar = LoadSkinImage(desc.image + u".png");
    if (EL_SkinGauge* gauge = wxDynamicCast(control, EL_SkinGauge))
      gauge->SetBarImage(bar);
    apply_size(bar);
    return true;
  }
  case SKIN_CONTROL_TEXT:
  case SKIN_CONTROL_IFRAME:
    return true;
  default:
    return false;
  }
}

wxImage LoadSkinImage(std::u16string_view path) {
  const std::string bytes = ReadSkinFile(path);
  if (bytes.empty())
    return wxImage();
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
    wxImage::AddHandler(new wxPNGHandler);
  // A damaged image is a blank state, not a reason to bother the player with a log window.
  wxLogNull quiet;
  wxMemoryInputStream stream(bytes.data(), bytes.size());
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY))
    return wxImage();
  return image;
}

wxBitmap LoadSkinBitmap(std::u16string_view path) {
  const wxImage image = LoadSkinImage(path);
  return image.IsOk() ? wxBitmap(image) : wxBitmap();
}
