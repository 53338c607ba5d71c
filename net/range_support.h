// What each server has shown of its range support, remembered for the process so that a fetch
// does not ask again what an earlier one learned: whether a request for several ranges gets one
// multipart/byteranges reply, or the whole file (nginx past its max_ranges, some CDNs always).
// net/ internal (FetchRanges). Thread-safe.
#pragma once

#include <string>

enum class EL_RangeSupport {
  Unknown, // not asked yet: the next request with several ranges tells
  Several, // several ranges per request
  One,     // one range per request
};

// The server of url: its scheme, host and port (the default port written out), in lower case;
// empty when url does not read.
std::string RangeServerKey(const std::string& url);

EL_RangeSupport RangeSupportOf(const std::string& server);
void SetRangeSupport(const std::string& server, EL_RangeSupport support);
// Forgets every server (tests run servers that change their answers).
void ForgetRangeSupport();
