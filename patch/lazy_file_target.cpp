/*
 * Defers a listed file's target until a transfer call needs it. Each call goes through Real(),
 * which opens the file's folder without creating it and builds the EL_GameFileTarget there. Drop
 * closes the target, and a later call builds it again.
 */
#include "patch/lazy_file_target.h"

#include "base/locale_strings.h"

namespace platform = ostrel::platform;

EL_LazyFileTarget::EL_LazyFileTarget(EL_GameFolders& folders, std::filesystem::path relative,
                                     const EL_CrcEntry& entry, std::u16string url)
    : folders_(folders), relative_(std::move(relative)), entry_(entry), url_(std::move(url)) {}

EL_LazyFileTarget::~EL_LazyFileTarget() = default;

// Without a target, Held reports 0 and Begin fails.
uint64_t EL_LazyFileTarget::Held() const {
  return Real() ? real_->Held() : 0;
}

std::string EL_LazyFileTarget::HeldValidator() const {
  return Real() ? real_->HeldValidator() : std::string();
}

bool EL_LazyFileTarget::Begin(uint64_t start, uint64_t total, const std::string& validator) {
  return Real() && real_->Begin(start, total, validator);
}

bool EL_LazyFileTarget::Write(const char* data, size_t size, EL_MessageList* messages) {
  if (Real())
    return real_->Write(data, size, messages);
  AddLocalizedError(messages, u"FAILED_CREATE_FILE");
  return false;
}

bool EL_LazyFileTarget::Complete(EL_MessageList* messages) {
  if (Real())
    return real_->Complete(messages);
  AddLocalizedError(messages, u"FAILED_CREATE_FILE");
  return false;
}

void EL_LazyFileTarget::Drop() {
  real_.reset();
}

EL_GameFileTarget* EL_LazyFileTarget::Real() const {
  // The folder that Open returns stays valid only until the next Open on folders_, so the target
  // is built from it at once. Real is const because Held and HeldValidator need it too.
  if (!real_) {
    // The folder was made when the file was queued; it is missing now only if someone removed it
    // meanwhile, and then the transfer fails.
    if (const platform::Folder* holder = folders_.Open(relative_.parent_path(), false))
      real_ = std::make_unique<EL_GameFileTarget>(*holder, relative_.filename(), entry_, url_);
  }
  return real_.get();
}
