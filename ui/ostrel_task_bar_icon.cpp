/*
 * Builds the tray menu as plain data, turns it into wxMenu objects on each right-click, and maps a
 * chosen limit item back to a download limit for the whole process. The item ids for limits depend
 * on how many bandwidth entries there are. Each configuration event therefore replaces config_,
 * resets the limit from its speed_limit and rebinds the handlers for that id range. A modal-dialog
 * hook counts open dialogs, so that Show/Hide and Exit are disabled and refused while one is open.
 */
#include "ui/ostrel_task_bar_icon.h"

#include "base/format.h"
#include "base/locale_strings.h"
#include "net/download_limit.h"
#include "patch/patch_events.h"
#include "ui/ostrel_frame.h"
#include "ui/wx_text.h"

#include <wx/menu.h>
#include <wx/modalhook.h>

namespace {

EL_TrayMenuItem Item(EL_TrayMenuItem::Kind kind, int id = 0, std::u16string label = {},
                     bool checked = false) {
  EL_TrayMenuItem item;
  item.kind = kind;
  item.id = id;
  item.label = std::move(label);
  item.checked = checked;
  return item;
}

// Recurses for submenus; each new wxMenu is handed to its parent by AppendSubMenu, which then owns
// it.
void AppendItems(wxMenu* menu, const std::vector<EL_TrayMenuItem>& items) {
  for (const EL_TrayMenuItem& item : items) {
    switch (item.kind) {
    case EL_TrayMenuItem::Kind::Normal:
      menu->Append(item.id, ToWx(item.label));
      break;
    case EL_TrayMenuItem::Kind::Check:
      menu->AppendCheckItem(item.id, ToWx(item.label))->Check(item.checked);
      break;
    case EL_TrayMenuItem::Kind::Separator:
      menu->AppendSeparator();
      break;
    case EL_TrayMenuItem::Kind::Submenu: {
      auto* submenu = new wxMenu;
      AppendItems(submenu, item.submenu);
      // SetId gives the submenu item the fixed bandwidth-menu id instead of a generated one.
      menu->AppendSubMenu(submenu, ToWx(item.label))->SetId(item.id);
      break;
    }
    }
  }
}

} // namespace

std::vector<EL_TrayMenuItem> BuildTrayMenu(const std::vector<uint32_t>& bandwidth_list,
                                           uint32_t limit) {
  using Kind = EL_TrayMenuItem::Kind;
  std::vector<EL_TrayMenuItem> menu;
  menu.push_back(Item(Kind::Normal, kTrayShowHideId, Localized(u"TORRENT_TRAY_SHOWHIDE")));
  // With an empty list the menu is only Show/Hide, a separator and Exit.
  if (!bandwidth_list.empty()) {
    menu.push_back(Item(Kind::Separator));
    EL_TrayMenuItem bandwidth =
        Item(Kind::Submenu, kTrayBandwidthMenuId, Localized(u"TORRENT_TRAY_BANDWIDTH_ALLOCATION"));
    bandwidth.submenu.push_back(Item(Kind::Check, kTrayUnlimitedId,
                                     Localized(u"TORRENT_TRAY_BANDWIDTH_UNLIMITED"), limit == 0));
    bandwidth.submenu.push_back(Item(Kind::Separator));
    for (size_t i = 0; i < bandwidth_list.size(); ++i) {
      const uint32_t value = bandwidth_list[i];
      // Entries are kB/s while limit is bytes per second: entry 512 at index 2 gets id 10006,
      // label "512kB/s", and is checked when limit is 524288. The product is cut to 32 bits the
      // same way as in TrayLimitForId, so the check mark and the applied limit agree.
      bandwidth.submenu.push_back(Item(Kind::Check, kTrayFirstLimitId + static_cast<int>(i),
                                       FormatArgs(u"%ukB/s", {value}),
                                       static_cast<uint32_t>(value * 1024u) == limit));
    }
    menu.push_back(std::move(bandwidth));
  }
  menu.push_back(Item(Kind::Separator));
  menu.push_back(Item(Kind::Normal, kTrayExitId, Localized(u"TORRENT_TRAY_EXIT")));
  return menu;
}

// Reverses the id mapping of BuildTrayMenu. Any other id, such as Show/Hide or one past the list,
// returns false and leaves limit unchanged.
bool TrayLimitForId(int id, const std::vector<uint32_t>& bandwidth_list, uint32_t& limit) {
  if (id == kTrayUnlimitedId) {
    limit = 0;
    return true;
  }
  // An id below kTrayFirstLimitId gives a negative index and is rejected.
  const int index = id - kTrayFirstLimitId;
  if (index < 0 || static_cast<size_t>(index) >= bandwidth_list.size())
    return false;
  limit = static_cast<uint32_t>(bandwidth_list[index] * 1024u);
  return true;
}

// clang-format off
wxBEGIN_EVENT_TABLE(EL_OstrelTaskBarIcon, wxTaskBarIcon)
  EVT_MENU(kTrayShowHideId, EL_OstrelTaskBarIcon::OnShowHide)
  EVT_MENU(kTrayExitId, EL_OstrelTaskBarIcon::OnExit)
  EVT_TASKBAR_LEFT_DCLICK(EL_OstrelTaskBarIcon::OnDoubleClick)
  EVT_MENU(kTrayUnlimitedId, EL_OstrelTaskBarIcon::OnChooseLimit)
  EVT_UPDATE_UI(kTrayUnlimitedId, EL_OstrelTaskBarIcon::OnUpdateLimit)
  EVT_OSTREL_CONFIG(EL_OstrelTaskBarIcon::OnConfig)
wxEND_EVENT_TABLE()
    // clang-format on

    class EL_OstrelTaskBarIcon::ModalCounter : public wxModalDialogHook {
public:
  // The hook lives as long as the icon. Enter returns wxID_NONE, so dialogs show normally and only
  // the count changes.
  ModalCounter() { Register(); }
  ~ModalCounter() override { Unregister(); }
  int Enter(wxDialog*) override {
    ++open;
    return wxID_NONE;
  }
  void Exit(wxDialog*) override { --open; }
  int open = 0;
};

EL_OstrelTaskBarIcon::EL_OstrelTaskBarIcon(EL_OstrelFrame* frame)
    : modals_(std::make_unique<ModalCounter>()), frame_(frame) {}

EL_OstrelTaskBarIcon::~EL_OstrelTaskBarIcon() = default;

wxMenu* EL_OstrelTaskBarIcon::CreatePopupMenu() {
  auto* menu = new wxMenu;
  AppendItems(menu,
              BuildTrayMenu(config_.bandwidth_list, static_cast<uint32_t>(GetDownloadLimit())));
  // OnExit also checks the count, since a menu built before a dialog opened could still deliver
  // Exit.
  if (modals_->open > 0) {
    menu->Enable(kTrayShowHideId, false);
    menu->Enable(kTrayExitId, false);
  }
  return menu;
}

// The handlers of the limit items are bound once per configuration, not per menu, so one
// selection runs its handler once.
void EL_OstrelTaskBarIcon::BindLimitItems() {
  const size_t count = config_.bandwidth_list.size();
  if (count > 0) {
    // Three entries bind ids 10004 to 10006.
    const int last = kTrayFirstLimitId + static_cast<int>(count) - 1;
    Bind(wxEVT_MENU, &EL_OstrelTaskBarIcon::OnChooseLimit, this, kTrayFirstLimitId, last);
    Bind(wxEVT_UPDATE_UI, &EL_OstrelTaskBarIcon::OnUpdateLimit, this, kTrayFirstLimitId, last);
  }
  // Stored so that UnbindLimitItems removes exactly this range even after config_ has been
  // replaced.
  bound_limit_items_ = count;
}

void EL_OstrelTaskBarIcon::UnbindLimitItems() {
  if (bound_limit_items_ > 0) {
    const int last = kTrayFirstLimitId + static_cast<int>(bound_limit_items_) - 1;
    Unbind(wxEVT_MENU, &EL_OstrelTaskBarIcon::OnChooseLimit, this, kTrayFirstLimitId, last);
    Unbind(wxEVT_UPDATE_UI, &EL_OstrelTaskBarIcon::OnUpdateLimit, this, kTrayFirstLimitId, last);
  }
  bound_limit_items_ = 0;
}

void EL_OstrelTaskBarIcon::OnShowHide(wxCommandEvent&) {
  if (!frame_)
    return;
  // Restoring an iconized frame keeps a toggled-on window from staying minimized.
  frame_->Show(!frame_->IsShown());
  if (frame_->IsIconized())
    frame_->Iconize(false);
}

void EL_OstrelTaskBarIcon::OnExit(wxCommandEvent&) {
  // frame_ is null after an earlier Exit or ForgetFrame, so a repeated Exit does nothing.
  if (!frame_ || modals_->open > 0)
    return;
  EL_OstrelFrame* frame = frame_;
  // Cleared before Destroy, so handlers that run later see no frame.
  frame_ = nullptr;
  frame->Destroy();
}

void EL_OstrelTaskBarIcon::OnDoubleClick(wxTaskBarIconEvent&) {
  if (!frame_)
    return;
  frame_->Show(true);
  if (frame_->IsIconized())
    frame_->Iconize(false);
}

void EL_OstrelTaskBarIcon::OnChooseLimit(wxCommandEvent& event) {
  uint32_t limit = 0;
  if (!TrayLimitForId(event.GetId(), config_.bandwidth_list, limit))
    return;
  // Stored so that Configuration() reports the chosen limit.
  config_.speed_limit = static_cast<int32_t>(limit);
  SetDownloadLimit(limit);
}

void EL_OstrelTaskBarIcon::OnUpdateLimit(wxUpdateUIEvent& event) {
  uint32_t limit = 0;
  // Ids that map to no limit are unchecked. Unlimited is checked when the current limit is 0.
  event.Check(TrayLimitForId(event.GetId(), config_.bandwidth_list, limit) &&
              limit == GetDownloadLimit());
}

void EL_OstrelTaskBarIcon::OnConfig(wxOstrelConfigEvent& event) {
  // Unbinding must use the old count before config_ is replaced, since the new list may be shorter
  // or longer.
  UnbindLimitItems();
  config_ = event.configuration;
  // A new configuration starts without a limit, as its speed_limit says.
  SetDownloadLimit(static_cast<uint64_t>(std::max<int32_t>(config_.speed_limit, 0)));
  BindLimitItems();
}
