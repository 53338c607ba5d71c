// What a file download tells the one who asked for it (the patcher), and how it asks whether to
// go on. All three are called on the downloading thread, between pieces of the transfer; none
// may throw.
#pragma once

#include <cstdint>

class EL_ProgressSink {
public:
  virtual ~EL_ProgressSink() = default;
  // Bytes of the current file received (bytes > 0), or taken back (bytes < 0) when a reply had
  // to be thrown away or the download failed: a failed download takes back all it counted.
  virtual void CountBytes(int64_t bytes) = 0;
  // After every received piece: the position reached in the current file and its length.
  virtual void OnProgress(uint64_t position, uint64_t total) = 0;
  // False once the download is to stop.
  virtual bool IsRunning() = 0;
};
