// A launcher stand-in for the clipboard test: publishes the key hand-off of a five-byte key at a
// fixed time, writes "ready" to argv[1], serves the block for at most argv[2] ms, then writes
// how the wait ended to argv[1] and ends.
#include "launch/clipboard/clipboard_publish.h"
#include "launch/game_launch.h"

#include <wx/app.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void WriteWhole(const std::string& path, const std::string& text) {
  {
    std::ofstream out(path + ".part", std::ios::binary);
    out << text;
  }
  std::filesystem::rename(path + ".part", path);
}

} // namespace

class ClipboardProbeApp : public wxApp {
public:
  bool OnInit() override {
    if (argc < 3)
      return false;
    const std::string status = argv[1].ToStdString();
    const uint32_t serve_ms = static_cast<uint32_t>(std::atol(argv[2].ToStdString().c_str()));
    EL_ClipboardBlob blob(kHandOffFormat, &PublishClipboardBlock);
    FillHandOff(blob, "ABCDE", 1700000000);
    if (!blob.Flush())
      return false;
    WriteWhole(status, "ready");
    switch (ServeClipboardUntilTaken(serve_ms)) {
    case EL_ClipboardServeEnd::Read:
      WriteWhole(status, "read");
      break;
    case EL_ClipboardServeEnd::Taken:
      WriteWhole(status, "taken");
      break;
    case EL_ClipboardServeEnd::TimedOut:
      WriteWhole(status, "timed out");
      break;
    case EL_ClipboardServeEnd::NothingPending:
      WriteWhole(status, "nothing pending");
      break;
    }
    return false;
  }
};

wxIMPLEMENT_APP(ClipboardProbeApp);
