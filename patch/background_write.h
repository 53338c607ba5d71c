// Writes a received file, and hashes it, on two threads of its own, so that the thread receiving
// the bytes only copies them into a bounded ring. Writing into the page cache costs several times
// what receiving does, and SHA-256 about as much again: on the receiving thread they would hold
// up every transfer that thread drives.
//
// Threads: Start, Put, Finish and Stop come from one thread (the receiving one); the writing and
// hashing threads live from Start until Finish or Stop returns. The file and the hash belong to
// those threads meanwhile: the caller touches them again only after Finish or Stop. Nothing
// throws.
#pragma once

#include "base/sha256.h"
#include "platform/platform.h"

#include <cstddef>
#include <memory>
#include <system_error>

class EL_BackgroundWrite {
public:
  EL_BackgroundWrite();
  ~EL_BackgroundWrite();
  EL_BackgroundWrite(const EL_BackgroundWrite&) = delete;
  EL_BackgroundWrite& operator=(const EL_BackgroundWrite&) = delete;

  // Starts the threads: the bytes put go to file from its current position, and into hash when
  // one is given. False when no thread can be had: the caller then writes and hashes itself.
  bool Start(ostrel::platform::NativeFile& file, EL_Sha256* hash);
  bool running() const { return state_ != nullptr; }
  // Copies the bytes into the ring, waiting for room while the threads catch up. False once a
  // write has failed or no room came within the bound; error() says why.
  bool Put(const char* data, size_t size);
  // Waits until every byte put is written and hashed, then ends the threads. False as Put.
  bool Finish();
  // Ends the threads after the piece each is on; what was not written yet is lost.
  void Stop();
  // Why Put or Finish failed.
  std::error_code error() const { return error_; }

private:
  struct State;
  std::unique_ptr<State> state_;
  std::error_code error_;
};
