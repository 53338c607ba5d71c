#include "ui/torrent_notice_dialog.h"

#include "base/locale_strings.h"
#include "ui/web_browser_panel.h"
#include "ui/wx_text.h"

#include <wx/button.h>
#include <wx/sizer.h>

namespace {

wxString LocalizedText(std::u16string_view key) {
  return ToWx(Localized(key));
}

} // namespace

EL_TorrentNoticeDialog::EL_TorrentNoticeDialog(wxWindow* parent, const wxString& url,
                                               const EL_WebPolicy& policy, int width, int height)
    : wxDialog(parent, wxID_ANY, LocalizedText(u"TORRENT_NOTICE_TITLE"), wxDefaultPosition,
               wxSize(width, height), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* page =
      new EL_WebBrowserPanel(this, wxID_ANY, FromWx(url), policy, wxDefaultPosition, wxDefaultSize);
  column->Add(page, 1, wxEXPAND | wxALL, 5);

  // The framework's own handling of these two ids ends the dialog; Escape and the close box
  // count as refusing, as they end it with wxID_CANCEL.
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* refuse = new wxButton(this, wxID_CANCEL, LocalizedText(u"TORRENT_NOTICE_REFUSE"));
  buttons->Add(refuse, 0, wxALL, 5);
  buttons->Add(new wxButton(this, wxID_OK, LocalizedText(u"TORRENT_NOTICE_ACCEPT")), 0, wxALL, 5);
  column->Add(buttons, 0, wxCENTER);
  SetSizer(column, true);
  // The keyboard starts on Decline: a stray Enter or Space must not accept terms unread, and
  // one Tab reaches Accept.
  refuse->SetFocus();
}

EL_TorrentNoticeDialog::~EL_TorrentNoticeDialog() = default;
