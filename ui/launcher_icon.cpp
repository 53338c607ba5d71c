#include "ui/launcher_icon.h"

#include "base/loaders.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstddef>
#include <cstdint>

// Written at build time from assets/Ostrel.ico (ui/embed_file.cmake).
extern const uint8_t kBuiltInIconBytes[];
extern const size_t kBuiltInIconBytesSize;

namespace {

// The largest, deepest picture of an ICO file; invalid when the bytes are no icon.
wxBitmap DecodeIcon(const void* bytes, size_t size) {
  if (size == 0)
    return wxBitmap();
  if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO))
    wxImage::AddHandler(new wxICOHandler);
  // A damaged icon file is replaced by the built-in one; the player needs no log window for it.
  wxLogNull quiet;
  wxMemoryInputStream stream(bytes, size);
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_ICO) || !image.IsOk() || image.GetWidth() <= 0 ||
      image.GetHeight() <= 0)
    return wxBitmap();
  return wxBitmap(image);
}

} // namespace

wxBitmap BuiltInLauncherIcon() {
  return DecodeIcon(kBuiltInIconBytes, kBuiltInIconBytesSize);
}

wxBitmap LoadLauncherIcon() {
  std::string bytes;
  if (LoadFile(bytes, u"Ostrel.ico", nullptr)) {
    const wxBitmap icon = DecodeIcon(bytes.data(), bytes.size());
    if (icon.IsOk())
      return icon;
  }
  return BuiltInLauncherIcon();
}
