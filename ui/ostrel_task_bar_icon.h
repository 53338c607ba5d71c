// EL_OstrelTaskBarIcon: the launcher's icon in the notification area. Its menu shows or hides the
// window, offers the download limits of the remote configuration and ends the launcher. The
// chosen limit is applied to every transfer of the process at once (net/download_limit.h), and
// the check marks show the limit in force. GUI thread only.
#pragma once

#include "config/patch_config.h"

#include <wx/taskbar.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EL_OstrelFrame;
class wxOstrelConfigEvent;

// Menu ids.
inline constexpr int kTrayShowHideId = 10001;
inline constexpr int kTrayExitId = 10002;
inline constexpr int kTrayUnlimitedId = 10003;
inline constexpr int kTrayFirstLimitId = 10004; // + index into bandwidth_list
inline constexpr int kTrayBandwidthMenuId = 11004;

// The menu as data, so it can be checked without a display. kind: item, check item, separator,
// or the submenu (whose items follow in submenu).
struct EL_TrayMenuItem {
  enum class Kind { Normal, Check, Separator, Submenu };
  Kind kind = Kind::Normal;
  int id = 0;
  std::u16string label;
  bool checked = false;
  std::vector<EL_TrayMenuItem> submenu;
};
std::vector<EL_TrayMenuItem> BuildTrayMenu(const std::vector<uint32_t>& bandwidth_list,
                                           uint32_t limit_bytes_per_second);

// The limit that the menu item id chooses, in bytes per second (0: unlimited); false for an id
// that chooses none.
bool TrayLimitForId(int id, const std::vector<uint32_t>& bandwidth_list, uint32_t& limit);

class EL_OstrelTaskBarIcon : public wxTaskBarIcon {
public:
  explicit EL_OstrelTaskBarIcon(EL_OstrelFrame* frame);
  ~EL_OstrelTaskBarIcon() override;

  // The frame is gone (destroyed by another way than the tray's own Exit).
  void ForgetFrame() { frame_ = nullptr; }
  const EL_PatchConfig& Configuration() const { return config_; }

protected:
  wxMenu* CreatePopupMenu() override;

private:
  void OnShowHide(wxCommandEvent& event);
  void OnExit(wxCommandEvent& event);
  void OnDoubleClick(wxTaskBarIconEvent& event);
  void OnChooseLimit(wxCommandEvent& event);
  void OnUpdateLimit(wxUpdateUIEvent& event);
  void OnConfig(wxOstrelConfigEvent& event);
  void BindLimitItems();
  void UnbindLimitItems();

  // Counts the launcher's open modal dialogs (the notice, message boxes). While one is open the
  // window cannot go away under it: Exit and Show/Hide wait until it is closed.
  class ModalCounter;
  std::unique_ptr<ModalCounter> modals_;

  EL_OstrelFrame* frame_;
  EL_PatchConfig config_;
  size_t bound_limit_items_ = 0;

  wxDECLARE_EVENT_TABLE();
};
