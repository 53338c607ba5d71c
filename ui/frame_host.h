// EL_FrameHost: what the launcher window needs of the program that hosts it. The window program's
// application object implements it, tests implement their own; ui/ knows the program through
// nothing else. The host outlives the frame, its panel and the patch thread.
#pragma once

struct EL_PatchThreadSettings;
class EL_PatchThreadRegistry;

class EL_FrameHost {
public:
  virtual ~EL_FrameHost() = default;

  // What startup read: the patch thread starts with these settings, and the game launch takes
  // the command line's switches (launch_flags) and the client's key (param) from them. Written
  // before the frame exists, only read afterwards.
  virtual const EL_PatchThreadSettings& PatchSettings() const = 0;

  // The running patch threads, which the frame's close stops and waits for.
  virtual EL_PatchThreadRegistry& PatchThreads() = 0;

  // GUI thread: shows (restoring and raising it) or hides the main window.
  virtual void ShowMainFrame(bool show) = 0;

  // Any thread: lets another launcher take the single-instance lock. A second call does nothing.
  virtual void ReleaseInstanceMutex() = 0;
};
