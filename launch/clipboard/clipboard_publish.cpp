#include "launch/clipboard/clipboard_publish.h"

#include "launch/game_launch.h"
#include "platform/platform.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// The data object that is ours on the clipboard right now, and whether anyone read it. wxGTK
// deletes the object when another program takes the clipboard, so its destructor tells us.
struct ServeState {
  const wxDataObject* current = nullptr;
  bool read = false;
};
ServeState g_state;

class HandOffData : public wxCustomDataObject {
public:
  explicit HandOffData(const wxDataFormat& format) : wxCustomDataObject(format) {}
  ~HandOffData() override {
    if (g_state.current == this)
      g_state.current = nullptr;
  }
  using wxCustomDataObject::GetDataHere;
  bool GetDataHere(void* buffer) const override {
    if (g_state.current == this)
      g_state.read = true;
    return wxCustomDataObject::GetDataHere(buffer);
  }
};

} // namespace

bool PublishClipboardBlock(std::string_view format, const std::vector<uint8_t>& block) {
  if (block.empty())
    return false;
  wxClipboardLocker lock;
  if (!lock)
    return false;
  auto* data = new HandOffData(wxDataFormat(wxString::FromUTF8(format.data(), format.size())));
  data->SetData(block.size(), block.data());
  // AddData keeps what this process already offers in other formats.
  if (!wxTheClipboard->AddData(data))
    return false; // the clipboard has deleted the object
  g_state.current = data;
  g_state.read = false;
  return true;
}

bool PublishGameHandOff(std::string_view sec_key) {
  EL_ClipboardBlob blob(kHandOffFormat, &PublishClipboardBlock);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  FillHandOff(blob, sec_key,
              static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  const bool ok = blob.Flush();
  // One attempt only: a busy clipboard must not delay the game start.
  blob.Clear();
  return ok;
}

bool ClipboardBlockPending() {
  return g_state.current != nullptr && !g_state.read;
}

EL_ClipboardServeEnd ServeClipboardUntilTaken(uint32_t timeout_ms) {
  if (!ClipboardBlockPending())
    return EL_ClipboardServeEnd::NothingPending;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  std::unique_ptr<wxEventLoopBase> own;
  if (!loop) {
    own.reset(new wxGUIEventLoop);
    loop = own.get();
  }
  wxEventLoopActivator activate(loop);
  const uint32_t start = ostrel::platform::TickCount();
  while (ClipboardBlockPending()) {
    const uint32_t spent = ostrel::platform::TickCount() - start;
    if (spent >= timeout_ms)
      return EL_ClipboardServeEnd::TimedOut;
    loop->DispatchTimeout(std::min<uint32_t>(timeout_ms - spent, 100));
  }
  return g_state.read ? EL_ClipboardServeEnd::Read : EL_ClipboardServeEnd::Taken;
}
