// The archive a launcher program carries: a plain ZIP of top-level files, in the form that
// EL_SfxZipReader reads (sizes in every local header, no data descriptors, no folders). Offsets
// count from the archive's own start, so it works appended to any program as it stands.
#pragma once

#include <string>
#include <vector>

struct ZipFile {
  std::string name; // a bare file name
  std::string content;
};

// The whole archive. Each entry is deflated unless that does not make it smaller; every entry
// carries the same fixed time, so the same files always give the same bytes.
std::string BuildZipArchive(const std::vector<ZipFile>& files);
