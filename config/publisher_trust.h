// The publisher's trust root: the product a launcher was made for and the Ed25519 keys whose
// signatures it accepts. It travels only in the archive appended to the launcher program (entry
// "publisher.keys", put there when the program is made), never in a loose file beside it: a file
// that a download or another user could write must not decide whom the launcher trusts.
//
// The entry's text: UTF-8 lines "product <name>" (once) and "key <64 hex>" (once or more);
// blank lines and lines starting with "#" are skipped. Any thread; nothing throws.
#pragma once

#include "base/message_list.h"
#include "config/signed_statement.h"

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::u16string_view kPublisherTrustEntry = u"publisher.keys";

struct EL_PublisherTrust {
  std::string product;
  std::vector<EL_PublicKey> keys;

  // A launcher without keys patches unsigned file sets as launchers always did.
  bool Carried() const { return !keys.empty(); }
};

// Reads the text of the entry; false, with the reason at level 2 in messages, for a text that
// names no product, no key, or has a line it cannot read.
bool ParsePublisherTrust(std::string_view text, EL_PublisherTrust& out, EL_MessageList* messages);

// The entry of the appended archive: true with an empty trust when the program carries none;
// false when it carries one that cannot be read (such a launcher must not run unsigned).
bool LoadPublisherTrust(EL_PublisherTrust& out, EL_MessageList* messages);
