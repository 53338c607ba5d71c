// Downloads one patch file into memory, resuming a broken transfer with a range request. It is one
// job of a one-connection EL_TransferPool (net/http_transfers.h) run on the calling thread, so
// the resume rules exist once; consecutive downloads of a thread share one kept-alive
// connection. Progress and the stop check go through the patcher.
#pragma once

#include "base/message_list.h"
#include "net/progress_sink.h"

#include <cstdint>
#include <string>
#include <string_view>

// The largest file accepted; a longer Content-Length fails before anything is allocated.
inline constexpr uint64_t kHttpMaxFileSize = uint64_t(4) << 30;

// Fetches url into buffer (emptied first; on success exactly the file). The path is sent
// percent-encoded. After a broken read it waits, then asks for the rest ("Range: bytes=N-",
// with If-Range naming the first reply's ETag or Last-Modified) up to five times; a 200 reply
// to such a request starts the file over, and a 206 reply whose Content-Range is not the rest of
// the file from the asked position fails the call ("HTTP_QUERY_STATUS_NOT_OK" with status 206),
// as its bytes cannot be put in place. Redirects are followed on every attempt, so a resume asks
// the URL as given again. The sink (may be null) counts every received piece and then gets
// OnProgress; a stop request (IsRunning false) ends the call within stop_poll_ms without a
// message.
// Returns 1 when the whole file is in buffer, 0 on failure or stop (the sink has then taken back
// all it was told), -1 when the scheme is refused (nothing was sent).
int HttpDownloadResumable(EL_ProgressSink* sink, std::string& buffer, std::u16string_view url,
                          EL_MessageList* messages);
