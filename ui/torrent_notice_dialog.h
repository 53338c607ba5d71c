// EL_TorrentNoticeDialog: the publisher's notice (terms of use and the like) in a web view, with
// a refuse and an accept button. Patching waits for the answer. GUI thread only.
//
// ShowModal() gives wxID_OK when the player accepted; anything else (the refuse button, Escape,
// the close box) is a refusal.
#pragma once

#include "config/web_origin.h"

#include <wx/dialog.h>
#include <wx/string.h>

class EL_TorrentNoticeDialog : public wxDialog {
public:
  // width, height: the dialog's size in pixels, as the configuration gives it. The page starts
  // loading at once when policy lets it (ui/web_browser_panel.h), else the dialog shows a
  // warning where the page would be; the dialog is not fitted to it.
  EL_TorrentNoticeDialog(wxWindow* parent, const wxString& url, const EL_WebPolicy& policy,
                         int width, int height);
  ~EL_TorrentNoticeDialog() override;
};
