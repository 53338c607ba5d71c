// Standard error of ostrel-patch, shared by the main thread and the patch thread: on a terminal
// one status line that is rewritten in place, and whole lines that are printed above it. Control
// characters in the texts are printed as "?" (line breaks of a Line stay).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

class EL_TerminalOutput {
public:
  // in_place: standard error is a terminal, so a status line can be rewritten.
  explicit EL_TerminalOutput(bool in_place) : in_place_(in_place) {}

  bool InPlace() const { return in_place_; }
  // Replaces the status line (terminal only); the same text again writes nothing.
  void Status(std::u16string_view text);
  // A whole line; a status line on screen is cleared first and drawn again on the next Status.
  void Line(std::u16string_view text);
  // Ends a status line on screen, so that the shell prompt starts on a fresh line.
  void Finish();

private:
  void WriteUtf8(const std::string& text);

  std::mutex mutex_;
  const bool in_place_;
  std::u16string status_; // what the status line shows now; empty: nothing on screen
};

// Progress texts, shared with the tests of the front end.
// "12.3 MB/s" style rate of bytes per second.
std::u16string FormatRate(int64_t bytes_per_second);
// Cuts a line to at most columns characters, keeping its end (file names end in what matters).
std::u16string FitColumns(std::u16string_view text, size_t columns);
