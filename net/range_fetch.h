// Fetches chosen byte ranges of one file from any static HTTP host or CDN with Range requests:
// several ranges per request where the server answers multipart/byteranges, one per request
// where it does not. The delta update uses it to fetch only the changed chunks of a game file.
//
// Threads: the requests run on the calling thread, up to `connections` at once on one libcurl
// multi handle; kept-alive connections stay in the thread's cache for the next fetch (closed with
// HttpCloseThreadSession). Every sink call comes from that thread. What a server supports is
// remembered for the process (per scheme, host and port), shared by all threads.
//
// Bounds: those of EL_HttpTimeouts and the process-wide download limit, as for every transfer; a
// 429 or 503 is asked again within busy_budget_ms (net/busy_retries.h); a request that breaks is
// asked again, a few times with a backoff pause, for the ranges still missing.
//
// Trust: a reply never puts bytes outside what was asked, twice, or at another offset than its
// Content-Range names. Bytes are handed to the sink as they stream, so a reply found malformed
// later (a part cut short, a broken boundary) may already have handed over part of its bytes,
// each at its right offset: the caller verifies every chunk by its hash before it uses it.
#pragma once

#include "base/message_list.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct EL_ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0; // > 0
};

// Where the fetched bytes go. Every call comes from the thread that called FetchRanges.
class EL_RangeSink {
public:
  virtual ~EL_RangeSink() = default;
  // Bytes [offset, offset + size) of the file, each byte of an asked range handed over once
  // (bytes the fetcher asked for only to merge nearby ranges are dropped, never handed over).
  // Within one asked range in ascending order; different ranges in any order. False stops the
  // fetch (result Stopped).
  virtual bool OnRangeBytes(uint64_t offset, const char* data, size_t size) = 0;
  // Bytes that crossed the network for this fetch (bodies, multipart framing included), as they
  // arrive: what a progress gauge and rate show.
  virtual void OnFetched(uint64_t /*bytes*/) {}
  // Asked at least every stop_poll_ms; false stops the fetch.
  virtual bool KeepRunning() { return true; }
};

enum class EL_RangeFetchResult {
  Done,      // every asked byte was handed over
  Ignored,   // the server answers a one-range request with the whole file (200): the request is
             // ended right after its headers, the body is not downloaded
  Changed,   // the file is not the one of the validator or size given (a 200 to If-Range, 412,
             // a Content-Range total other than file_size, another strong ETag)
  Refused,   // 416, 404 or another status that no retry mends
  Malformed, // a reply that breaks the rules: bad Content-Range, a part outside what was asked,
             // overlapping parts, a short or malformed multipart body, missing bytes at the end
  Failed,    // the network failed beyond the retries (messages say why)
  Stopped,   // the sink or KeepRunning said stop
};

struct EL_RangeFetchOptions {
  uint64_t file_size = 0; // the file's whole length: every Content-Range must name it
  std::string validator;  // If-Range on every request: a strong ETag or a Last-Modified date
                          // seen earlier; empty (or holding a control character): the first
                          // reply's validator is used for the later requests of this fetch
  size_t connections = 1; // requests at once
  size_t max_ranges_per_request = 128;
  uint64_t merge_gap = 4096; // asked ranges closer than this are fetched as one
};

struct EL_RangeFetchStats {
  uint64_t requests = 0;      // HTTP requests sent (retries included)
  uint64_t fetched_bytes = 0; // as OnFetched counted
  std::string validator;      // the validator the replies carried (for the next fetch)
};

// Fetches ranges (any order; overlapping or adjacent ones are merged) of the file at url
// (UTF-8, escaped as it is to be sent, as EL_HttpRequest::url). Never throws. stats and messages
// may be null. Every result but Done and Stopped adds a message naming the URL and the reason.
// A range that reaches past file_size is Refused before anything is sent; no ranges at all is
// Done at once.
EL_RangeFetchResult FetchRanges(const std::string& url, std::span<const EL_ByteRange> ranges,
                                const EL_RangeFetchOptions& options, EL_RangeSink& sink,
                                EL_RangeFetchStats* stats, EL_MessageList* messages);
