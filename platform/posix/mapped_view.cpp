// Read-only views with mmap; the granularity is the page size.
#include "platform/platform.h"

#include "platform/posix/system_error.h"

#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>

namespace ostrel::platform {

MappedView::~MappedView() {
  Unmap();
}

namespace {

// The page-aligned start below offset, and how far offset lies past it.
struct AlignedRange {
  uint64_t start;
  size_t length;
  size_t lead;
};

std::optional<AlignedRange> CheckedRange(const NativeFile& file, uint64_t offset, size_t length) {
  if (!file.IsOpen()) {
    errno = EBADF;
    return std::nullopt;
  }
  // Touching a page beyond the end of the file raises SIGBUS, so refuse such a range here.
  std::error_code ec;
  auto file_size = file.Size(ec);
  if (!file_size) {
    errno = ec.value();
    return std::nullopt;
  }
  if (length == 0 || offset > *file_size || length > *file_size - offset) {
    errno = EINVAL;
    return std::nullopt;
  }
  const uint64_t lead = offset % AllocationGranularity();
  return AlignedRange{offset - lead, length + static_cast<size_t>(lead), static_cast<size_t>(lead)};
}

} // namespace

bool MappedView::MapWritable(const NativeFile& file, uint64_t offset, size_t length,
                             std::error_code& ec) {
  Unmap();
  const std::optional<AlignedRange> range = CheckedRange(file, offset, length);
  if (!range)
    return Reported(false, ec);
  void* base = mmap(nullptr, range->length, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd_,
                    static_cast<off_t>(range->start));
  if (base == MAP_FAILED)
    return Reported(false, ec);
  ec.clear();
  base_ = base;
  base_length_ = range->length;
  data_ = static_cast<const uint8_t*>(base) + range->lead;
  size_ = length;
  writable_ = true;
  return true;
}

bool MappedView::Map(const NativeFile& file, uint64_t offset, size_t length, std::error_code& ec) {
  Unmap();
  const std::optional<AlignedRange> range = CheckedRange(file, offset, length);
  if (!range)
    return Reported(false, ec);
  // MAP_POPULATE reads the range in up front: a file already in the page cache is then checked
  // at memory speed without a fault per page.
  void* base = mmap(nullptr, range->length, PROT_READ, MAP_SHARED | MAP_POPULATE, file.fd_,
                    static_cast<off_t>(range->start));
  if (base == MAP_FAILED)
    return Reported(false, ec);
  ec.clear();
  madvise(base, range->length, MADV_SEQUENTIAL);
  base_ = base;
  base_length_ = range->length;
  data_ = static_cast<const uint8_t*>(base) + range->lead;
  size_ = length;
  return true;
}

void MappedView::Unmap() {
  if (base_) {
    int saved = errno;
    munmap(base_, base_length_);
    errno = saved;
  }
  base_ = nullptr;
  base_length_ = 0;
  data_ = nullptr;
  size_ = 0;
  writable_ = false;
}

} // namespace ostrel::platform
