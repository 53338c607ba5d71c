// EL_Skin: the process-wide skin, "skin.xml" plus its PNG images, read from the archive appended
// to the executable or else from the skin folder on disk. It gives the window its background (and
// so its outline) and one EL_SkinControlDesc per control the main panel creates.
//
// Created once at startup, before the main frame; read afterwards, never changed, by the frame,
// the panel and the skinned controls. GUI thread only, no locking. Failures add localized
// messages to the caller's list and leave no skin behind.
#pragma once

#include "base/message_list.h"
#include "base/skin_values.h"

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/image.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class EL_SkinWindow;

// Flag bits of EL_SkinControlDesc::flags.
inline constexpr uint32_t SKIN_CONTROL_ENABLE_ON_COMPLETE = 1; // disabled until patching is done

// One control element of "skin.xml", copied by value.
struct EL_SkinControlDesc {
  EL_SkinControlType type = SKIN_CONTROL_NONE;
  std::u16string id;        // START, TEXT_MAIN, PROGRESS_MAIN, ...
  std::u16string image;     // folder prefix + base name, without state suffix and extension
  std::u16string text;      // localized text of the "text" key
  std::u16string link;      // from "patch.cfg" by id, else the localized "link_url" key
  std::u16string exec_path; // program a button runs
  std::u16string exec_args; // its arguments, or the game client's on START
  std::string sec_key;      // bytes as they stand in the document
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0; // 0: the image's size applies
  int32_t height = 0;
  // Red in the low byte, green in the second, blue in the third; 0 means no colour given, so pure
  // black cannot be asked for.
  uint32_t color = 0;
  uint32_t bg_color = 0;
  uint32_t flags = 0;
  wxFont font; // invalid unless font, fontsize, italic or bold was given
};

class EL_Skin {
public:
  virtual ~EL_Skin() = default;

  // Replaces the process-wide skin by one loaded from folder (startup passes the localized
  // "LauncherSkin"). False, with messages added, when no skin could be loaded; Get then yields
  // nullptr.
  static bool Create(std::u16string_view folder, EL_MessageList* messages);
  static void Destroy();
  // The process-wide skin, or nullptr.
  static EL_Skin* Get();

  // The parsing step alone: finds the document (archive entry "skin.xml", else folder + "/" +
  // "skin.xml" on disk), reads the controls in document order and the background path. Paths
  // are bare file names when the executable carries an archive, else folder-prefixed.
  static bool Parse(std::u16string_view folder, std::u16string& background_path,
                    std::vector<EL_SkinControlDesc>& controls, EL_MessageList* messages);

  size_t GetControlCount() const { return controls_.size(); }
  // A copy of the description at index (below GetControlCount()).
  EL_SkinControlDesc GetControl(size_t index) const { return controls_.at(index); }
  // Invalid when the background image could not be read or decoded.
  const wxBitmap& GetBackground() const { return background_; }
  const std::u16string& GetBackgroundPath() const { return background_path_; }

  // Loads the state images of a button ("_up", "_on", "_ds", "_dn") or the bar of a gauge into
  // the control and sizes the control to its (first) image when that image has a size. True for
  // the four known types, false otherwise.
  static bool LoadControlImages(const EL_SkinControlDesc& desc, EL_SkinWindow* control);

private:
  EL_Skin() = default;
  bool Load(std::u16string_view folder, EL_MessageList* messages);

  wxBitmap background_;
  std::u16string background_path_;
  std::vector<EL_SkinControlDesc> controls_;
};

// One skin file by path: the archive entry of that name, else the disk file (relative to the
// working folder), decoded by the registered image handlers. Invalid when neither exists or the
// bytes are not an image; nothing is reported.
wxImage LoadSkinImage(std::u16string_view path);
wxBitmap LoadSkinBitmap(std::u16string_view path);
