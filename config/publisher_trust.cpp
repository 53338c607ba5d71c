/*
 * Reads the publisher's trust root from the program's appended archive. Each line is taken as
 * blank, comment, the single product line or a key line; anything else stops the parse, with the
 * line number as the reason.
 */
#include "config/publisher_trust.h"

#include "base/loaders.h"
#include "base/text.h"

bool ParsePublisherTrust(std::string_view text, EL_PublisherTrust& out, EL_MessageList* messages) {
  EL_PublisherTrust trust;
  size_t number = 0;
  auto fail = [&](std::u16string_view reason) {
    if (messages)
      messages->AddFormat(EL_MessageList::kError,
                          u"The publisher's keys in the launcher program cannot be read (%s)",
                          reason);
    return false;
  };
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before any line is skipped, so the number in a reason is the line's position in the
    // text, blank and comment lines included.
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line[0] == '#')
      continue;
    const std::u16string where = u"line " + Utf8ToWide(std::to_string(number));
    // A second product line, or one with no name after the blank, falls through to the failure
    // branch.
    if (line.starts_with("product ") && trust.product.empty() && line.size() > 8) {
      trust.product = std::string(line.substr(8));
    } else if (line.starts_with("key ")) {
      const std::optional<EL_PublicKey> key = ParsePublicKey(line.substr(4));
      if (!key)
        return fail(where);
      trust.keys.push_back(*key);
    } else {
      return fail(where);
    }
  }
  if (trust.product.empty() || trust.keys.empty())
    return fail(trust.product.empty() ? u"no product line" : u"no key line");
  out = std::move(trust);
  return true;
}

bool LoadPublisherTrust(EL_PublisherTrust& out, EL_MessageList* messages) {
  // Cleared first, so an absent entry leaves a trust without keys.
  out = {};
  std::string text;
  // The archive only: LoadFile would let a loose file next to the program take over.
  if (!LoadFileFromSfxZip(text, kPublisherTrustEntry, nullptr))
    return true;
  return ParsePublisherTrust(text, out, messages);
}
