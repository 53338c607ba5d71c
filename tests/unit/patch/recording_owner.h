// A patcher owner for tests: records every progress call in order and can be told to stop, at
// once or when a given file becomes the current one.
#pragma once

#include "patch/crc_patcher.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrel::test {

class RecordingOwner : public EL_CrcPatcherOwner {
public:
  struct Call {
    std::string what; // "main", "sub", "detail", "fractions", "file", "rate", "post"
    std::u16string text;
    float a = 0, b = 0;
  };

  bool KeepRunning() override {
    if (stop_when && stop_when())
      stopped = true;
    return !stopped;
  }
  void SetMainText(const std::u16string& text) override { calls.push_back({"main", text, 0, 0}); }
  void SetSubText(const std::u16string& text) override { calls.push_back({"sub", text, 0, 0}); }
  void SetDetailText(const std::u16string& text) override {
    calls.push_back({"detail", text, 0, 0});
    if (!stop_at_detail.empty() && text == stop_at_detail)
      stopped = true;
  }
  void SetFractions(float file_fraction, float total_fraction) override {
    calls.push_back({"fractions", {}, file_fraction, total_fraction});
  }
  void SetFileFraction(float file_fraction) override {
    calls.push_back({"file", {}, file_fraction, 0});
  }
  void SetDownloadRate(int32_t rate, int32_t second) override {
    calls.push_back({"rate", {}, float(rate), float(second)});
  }
  void PostProgress() override { calls.push_back({"post", {}, 0, 0}); }

  std::vector<std::u16string> Texts(const std::string& what) const {
    std::vector<std::u16string> out;
    for (const Call& c : calls)
      if (c.what == what)
        out.push_back(c.text);
    return out;
  }

  std::vector<Call> calls;
  bool stopped = false;
  std::u16string stop_at_detail;
  std::function<bool()> stop_when;
};

} // namespace ostrel::test
