// The configuration document with its merge and deletion resolution: a document that does not
// parse changes nothing; every path of a merged configuration and every file to delete lies in
// the launcher's folder; the local document the launcher writes reads back as written.
#include "base/text.h"
#include "config/patch_config.h"
#include "config/path_confine.h"
#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int32_t notice_ver = input.ConsumeIntegral<int32_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();

  EL_PatchConfig remote;
  std::vector<EL_DeleteInfo> deletions;
  std::vector<EL_PatchEntry> foreground, background;
  EL_MessageList messages;
  if (!ParsePatchConfig(&messages, text, deletions, remote, &foreground, &background)) {
    FUZZ_CHECK(messages.HasErrors());
    FUZZ_CHECK(remote == EL_PatchConfig());
    FUZZ_CHECK(deletions.empty() && foreground.empty() && background.empty());
  }

  const std::filesystem::path folder = "/srv/launcher";
  const EL_PatchConfig defaults;
  EL_PatchConfig local;
  local.notice_ver = notice_ver;
  EL_PatchConfig effective;
  effective.config_url = u"untouched";
  const EL_PatchConfig before = effective;
  if (MergePatchConfig(defaults, local, remote, folder, effective, &messages)) {
    for (const std::u16string* path : {&effective.save_dir, &effective.run_path,
                                       &effective.new_patcher_path, &effective.cur_patcher_path})
      FUZZ_CHECK(path->empty() || IsInsideFolder(folder, ToPath(*path)));
  } else {
    FUZZ_CHECK(effective == before);
  }

  for (const EL_DeleteInfo& info : deletions) {
    if (const auto path = ResolveDeletePath(info, folder, &messages)) {
      FUZZ_CHECK(IsInsideFolder(folder, *path));
      FUZZ_CHECK(ostrel::fuzz::IsStrictlyBelow(folder, *path));
    }
  }

  // The local document round trip.
  EL_PatchConfig written;
  std::vector<EL_DeleteInfo> no_deletions;
  FUZZ_CHECK(ParsePatchConfig(nullptr, MakeLocalConfigText(notice_ver), no_deletions, written,
                              nullptr, nullptr));
  FUZZ_CHECK(written.notice_ver == notice_ver);
  return 0;
}
