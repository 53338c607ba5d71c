// The stop-request word: four bytes of POSIX shared memory named per user.
#include "platform/platform.h"

#include "platform/posix/system_error.h"

#include <atomic>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

namespace {

std::atomic_ref<uint32_t> Word(void* word) {
  return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(word));
}

} // namespace

SharedWord::~SharedWord() {
  if (word_)
    munmap(word_, sizeof(uint32_t));
}

bool SharedWord::Open(std::string_view name, std::error_code& ec) {
  if (word_) {
    munmap(word_, sizeof(uint32_t));
    word_ = nullptr;
  }
  std::string shm_name = "/";
  for (char c : name)
    shm_name += (c == '/') ? '_' : c;
  shm_name += "-" + std::to_string(getuid());
  int fd = shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return Reported(false, ec);
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_uid != geteuid()) {
    // Shared memory is one namespace for every user: a word made by someone else could stop
    // this user's launcher at will.
    close(fd);
    ec = SystemCode(EPERM);
    return false;
  }
  // Growing only when short keeps a word that another instance already set.
  if (fstat(fd, &st) != 0 ||
      (st.st_size < static_cast<off_t>(sizeof(uint32_t)) && ftruncate(fd, sizeof(uint32_t)) != 0)) {
    ec = ErrnoCode();
    close(fd);
    return false;
  }
  void* p = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ec = ErrnoCode();
    close(fd);
    return false;
  }
  close(fd);
  word_ = p;
  ec.clear();
  return true;
}

uint32_t SharedWord::Load() const {
  return word_ ? Word(word_).load() : 0;
}

void SharedWord::Store(uint32_t value) {
  if (word_)
    Word(word_).store(value);
}

uint32_t SharedWord::Exchange(uint32_t value) {
  return word_ ? Word(word_).exchange(value) : 0;
}

} // namespace ostrel::platform
