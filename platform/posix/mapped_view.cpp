// Read-only views with mmap; the granularity is the page size.
#include "platform/platform.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>

namespace ostrel::platform {

MappedView::~MappedView() {
  Unmap();
}

bool MappedView::Map(const NativeFile& file, uint64_t offset, size_t length) {
  Unmap();
  if (!file.IsOpen()) {
    errno = EBADF;
    return false;
  }
  // Touching a page beyond the end of the file raises SIGBUS, so refuse such a range here.
  auto file_size = file.Size();
  if (!file_size)
    return false;
  if (length == 0 || offset > *file_size || length > *file_size - offset) {
    errno = EINVAL;
    return false;
  }
  const uint64_t granularity = AllocationGranularity();
  const uint64_t lead = offset % granularity;
  const size_t base_length = length + static_cast<size_t>(lead);
  // MAP_POPULATE reads the range in up front: a file already in the page cache is then checked
  // at memory speed without a fault per page.
  void* base = mmap(nullptr, base_length, PROT_READ, MAP_SHARED | MAP_POPULATE, file.Descriptor(),
                    static_cast<off_t>(offset - lead));
  if (base == MAP_FAILED)
    return false;
  madvise(base, base_length, MADV_SEQUENTIAL);
  base_ = base;
  base_length_ = base_length;
  data_ = static_cast<const uint8_t*>(base) + lead;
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
}

} // namespace ostrel::platform
