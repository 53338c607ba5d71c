// What the launcher window shows of the patch thread's progress: each progress event is compared
// with what was shown last, and only the labels and gauges whose value changed are set again
// (every label change renders the skinned text anew). Pure logic, on the GUI thread.
#pragma once

#include "patch/patch_events.h"

#include <optional>
#include <string>

// The changes one progress event makes; an empty optional leaves that label or gauge alone.
struct EL_ProgressChanges {
  std::optional<std::u16string> main_text;
  std::optional<std::u16string> sub_text;
  std::optional<std::u16string> detail_text;
  std::optional<std::u16string> download_rate; // set on every event
  std::optional<std::u16string> upload_rate;
  std::optional<std::u16string> peers;
  std::optional<std::u16string> seeds;
  std::optional<int> main_gauge; // 0 to 10000
  std::optional<int> sub_gauge;
};

class EL_ProgressDisplay {
public:
  EL_ProgressChanges Update(const EL_PatchProgress& progress);

private:
  // What was shown last: empty texts, fractions 0, rates and counts -1 before the first event.
  EL_PatchProgress shown_;
};
