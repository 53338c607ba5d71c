// The reference for the launcher's start-up time: the least a wxWidgets program does to show a
// window (an application object and one empty frame of the launcher's size). bench/run.sh times
// both programs to their window's map in the same run.
#include <wx/app.h>
#include <wx/frame.h>

class BareFrameApp : public wxApp {
public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bare frame", wxDefaultPosition, wxSize(400, 280));
    frame->Show();
    return true;
  }
};

wxIMPLEMENT_APP(BareFrameApp);
