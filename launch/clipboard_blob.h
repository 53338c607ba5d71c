// EL_ClipboardBlob: name=value texts published on the clipboard under a private format, the way
// the game client expects its key. The block is built here (no GUI needed); putting it on the
// clipboard is the publisher's job: launch/clipboard/clipboard_publish.h gives the one for the
// system clipboard (GUI library ostrel_launch_clipboard).
//
// Block layout, little-endian: u32 entry count, then per entry u16 length and the bytes
// "NAME=value" (no terminating zero). Used on the GUI thread for one launch, then dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Puts block on the clipboard under the format named format; true when it was set.
using EL_ClipboardPublisher = bool (*)(std::string_view format, const std::vector<uint8_t>& block);

class EL_ClipboardBlob {
public:
  // format_name: ANSI, cut to 259 bytes. publisher null: Flush never publishes.
  explicit EL_ClipboardBlob(std::string_view format_name,
                            EL_ClipboardPublisher publisher = nullptr);
  // Publishes what is still dirty.
  ~EL_ClipboardBlob();
  EL_ClipboardBlob(const EL_ClipboardBlob&) = delete;
  EL_ClipboardBlob& operator=(const EL_ClipboardBlob&) = delete;

  // Drops the entry called name (ASCII case ignored); then, when value is not empty, appends
  // "name=value" at the end, so a replaced value moves last. Bytes, not texts: ANSI name and
  // value.
  void SetValue(std::string_view name, std::string_view value);

  // When dirty and not empty: builds the block and hands it to the publisher. True when the
  // data was set; otherwise the blob stays dirty.
  bool Flush();

  // Forgets every entry without publishing (the launch does this after its one Flush).
  void Clear();

  // The block as published; empty when there are no entries or one is longer than 65535 bytes.
  std::vector<uint8_t> BuildBlock() const;

  const std::vector<std::string>& Entries() const { return entries_; }
  const std::string& FormatName() const { return format_name_; }
  bool IsDirty() const { return dirty_; }

private:
  bool dirty_ = false;
  std::string format_name_;
  std::vector<std::string> entries_;
  EL_ClipboardPublisher publisher_;
};
