// Fetches one small document (the remote configuration, a CRC list) into memory with an
// HTTP/1.0 GET. Runs on the calling thread over its session (net/http_session.h) and makes one
// attempt, asked again only while the server answers 429 or 503 (net/busy_retries.h: after its
// Retry-After and a backoff pause, within busy_budget_ms); its waits are bounded by
// EL_HttpTimeouts, and a caller's stop check ends it sooner.
#pragma once

#include "base/message_list.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The largest document accepted; a longer Content-Length fails before anything is allocated.
inline constexpr uint64_t kHttpMaxDocumentSize = uint64_t(256) << 20;

// url: "http://" or "https://" (any case), host with an optional port, path sent as written
// except for the bytes that cannot travel raw (EscapeUrlPath: a blank goes as %20). Redirects
// are followed (up to 5; never from https to http) and the final reply is the one judged.
// True when the reply was 200 with a Content-Length and the whole body arrived: buffer then holds
// exactly the body. Every failure adds one localized message and returns false; buffer is then
// unspecified. keep_running (may be empty) is asked while the request waits or transfers; once
// it yields false the call ends within stop_poll_ms and returns false without a message.
// waiting (may be empty) is told, while the call waits to ask a busy server again, the time left
// at every stop check, and 0 when the wait is over.
bool HttpDownloadToMemory(std::string& buffer, std::u16string_view url, EL_MessageList* messages,
                          const std::function<bool()>& keep_running = {},
                          const std::function<void(std::chrono::milliseconds)>& waiting = {});
