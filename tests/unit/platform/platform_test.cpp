// The Linux OS layer against the real system: file times, mapped views, the single-instance lock
// held by another process, the shared stop word, Ctrl-C.
#include "platform/platform.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace ostrel::platform;
using ostrel::test::ReadFile;
using ostrel::test::WriteFile;

namespace {

class TempDir {
public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-platform-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

} // namespace

TEST(FileTime, RoundTripsExactlyAndMatchesTheUnixClock) {
  TempDir dir;
  fs::path file = dir.path() / "f.bin";
  WriteFile(file, "x");
  struct Case {
    const char* what;
    FileTime time;
  };
  const Case cases[] = {
      {"recent, odd 100 ns count", 133500000001234567ull},
      {"the Unix epoch", kUnixEpochAsFileTime},
      {"one tick before the Unix epoch", kUnixEpochAsFileTime - 1},
      {"1960 with a fraction", kUnixEpochAsFileTime - 3155760000000000ull + 7654321},
  };
  std::error_code ec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetFileWriteTime(file, c.time, ec));
    EXPECT_EQ(GetFileWriteTime(file, ec), c.time);
    // The same instant seen through the standard library's clock: the conversion is the exact
    // offset between the two epochs, not merely self-consistent.
    auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    int64_t unix_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    int64_t expected_ns =
        (static_cast<int64_t>(c.time) - static_cast<int64_t>(kUnixEpochAsFileTime)) * 100;
    EXPECT_EQ(unix_ns, expected_ns);
    NativeFile f;
    ASSERT_TRUE(f.Open(file, FileAccess::Read, ec));
    EXPECT_EQ(f.WriteTime(ec), c.time);
  }
}

TEST(FileTime, SettingTheWriteTimeLeavesTheAccessTimeAlone) {
  TempDir dir;
  fs::path file = dir.path() / "f.bin";
  WriteFile(file, "x");
  timespec times[2] = {{1000000000, 123456700}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::error_code ec;
  ASSERT_TRUE(SetFileWriteTime(file, 133500000000000000ull, ec));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456700);
  EXPECT_EQ(GetFileWriteTime(file, ec), 133500000000000000ull);
}

// The largest file times lie tens of thousands of years ahead. A file system either stores such
// a time exactly, or the time is refused and the file keeps the one it had (ext4 would clamp it
// to the year 2446 in silence). Reading back must not overflow either way.
TEST(FileTime, ATimeTheFileSystemCannotHoldIsRefusedAndTheOldOneKept) {
  TempDir dir;
  const fs::path file = dir.path() / "f.bin";
  WriteFile(file, "x");
  const FileTime old_time = 133500000000000000ull;
  std::error_code ec;
  for (const FileTime time : {~0ull, 0xFFFFFFFF00000000ull, 0x7FFFFFFFFFFFFFFFull}) {
    SCOPED_TRACE(time);
    ASSERT_TRUE(SetFileWriteTime(file, old_time, ec));
    NativeFile open_file;
    ASSERT_TRUE(open_file.Open(file, FileAccess::Read, ec));
    for (const bool by_descriptor : {false, true}) {
      const bool stored =
          by_descriptor ? open_file.SetWriteTime(time, ec) : SetFileWriteTime(file, time, ec);
      if (stored) {
        EXPECT_EQ(GetFileWriteTime(file, ec), time);
      } else {
        EXPECT_EQ(ec, std::errc::value_too_large);
        EXPECT_EQ(GetFileWriteTime(file, ec), old_time);
      }
    }
  }
}

TEST(FileTime, MissingFileGivesNothing) {
  TempDir dir;
  std::error_code ec;
  EXPECT_FALSE(GetFileWriteTime(dir.path() / "missing", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(SetFileWriteTime(dir.path() / "missing", kUnixEpochAsFileTime, ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(NativeFile, ReadModeNeedsTheFileReadWriteCreatesIt) {
  TempDir dir;
  fs::path file = dir.path() / "new.bin";
  NativeFile f;
  std::error_code ec;
  EXPECT_FALSE(f.Open(file, FileAccess::Read, ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  ASSERT_TRUE(f.Open(file, FileAccess::ReadWrite, ec));
  ASSERT_TRUE(f.WriteAll("hello world", 11, ec));
  EXPECT_EQ(f.Size(ec), 11u);
  EXPECT_EQ(f.Seek(6, ec), 6u);
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf, ec), 5u);
  EXPECT_EQ(std::string(buf), "world");
  EXPECT_EQ(f.Position(ec), 11u);
  // A folder is not a file.
  EXPECT_FALSE(f.Open(dir.path(), FileAccess::Read, ec));
  EXPECT_EQ(ec, std::errc::is_a_directory);
  // Nor is a closed file one to work on.
  EXPECT_FALSE(f.Size(ec));
  EXPECT_EQ(ec, std::errc::bad_file_descriptor);
}

TEST(MappedView, DataPointsAtTheRequestedOffsetWhateverItsAlignment) {
  TempDir dir;
  const uint32_t g = AllocationGranularity();
  ASSERT_GE(g, 4096u);
  ASSERT_EQ(g & (g - 1), 0u);
  std::string bytes(3 * g + 123, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7) ^ (i >> 8));
  fs::path file = dir.path() / "data.bin";
  WriteFile(file, bytes);
  NativeFile f;
  std::error_code ec;
  ASSERT_TRUE(f.Open(file, FileAccess::Read, ec));
  struct Case {
    uint64_t offset;
    size_t length;
  };
  const Case cases[] = {{0, bytes.size()},    {1, 10}, {g - 1, 2}, {g, g}, {g + 3, 2 * g},
                        {bytes.size() - 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    MappedView view;
    ASSERT_TRUE(view.Map(f, c.offset, c.length, ec));
    ASSERT_EQ(view.Size(), c.length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), c.length),
              bytes.substr(c.offset, c.length));
  }
}

TEST(MappedView, RefusesRangesOutsideTheFileAndEmptyRanges) {
  TempDir dir;
  fs::path file = dir.path() / "data.bin";
  WriteFile(file, std::string(100, 'a'));
  NativeFile f;
  std::error_code ec;
  ASSERT_TRUE(f.Open(file, FileAccess::Read, ec));
  MappedView view;
  struct Case {
    uint64_t offset;
    size_t length;
  };
  for (const Case& c : {Case{0, 101}, Case{99, 2}, Case{0, 0}}) {
    SCOPED_TRACE(c.offset);
    EXPECT_FALSE(view.Map(f, c.offset, c.length, ec));
    EXPECT_EQ(ec, std::errc::invalid_argument);
  }
  EXPECT_EQ(view.Data(), nullptr);
  EXPECT_TRUE(view.Map(f, 99, 1, ec));
}

// A file sized with Resize and written through a writable view holds those bytes once the view
// is gone; a read-only view gives no writable pointer, and a file open for reading only refuses
// a writable view.
TEST(MappedView, AWritableViewWritesTheFileItself) {
  TempDir dir;
  const fs::path file = dir.path() / "out.bin";
  NativeFile f;
  std::error_code ec;
  ASSERT_TRUE(f.Open(file, FileAccess::ReadWrite, ec));
  const size_t length = 2 * AllocationGranularity() + 5;
  ASSERT_TRUE(f.Resize(length, ec));
  {
    MappedView view;
    ASSERT_TRUE(view.MapWritable(f, 0, length, ec));
    ASSERT_NE(view.WritableData(), nullptr);
    for (size_t i = 0; i < length; ++i)
      view.WritableData()[i] = static_cast<uint8_t>(i * 13);
  }
  f.Close();
  const std::string written = ReadFile(file);
  ASSERT_EQ(written.size(), length);
  for (size_t i = 0; i < length; i += 997)
    EXPECT_EQ(static_cast<uint8_t>(written[i]), static_cast<uint8_t>(i * 13)) << i;

  NativeFile reading;
  ASSERT_TRUE(reading.Open(file, FileAccess::Read, ec));
  MappedView view;
  EXPECT_FALSE(view.MapWritable(reading, 0, length, ec));
  EXPECT_EQ(ec, std::errc::permission_denied);
  ASSERT_TRUE(view.Map(reading, 0, length, ec));
  EXPECT_EQ(view.WritableData(), nullptr);
  ASSERT_TRUE(f.Open(file, FileAccess::ReadWrite, ec));
  ASSERT_TRUE(f.Resize(3, ec));
  EXPECT_EQ(f.Size(ec), 3u);
}

namespace {

// The lock helper as a child process with pipes on both ends of it.
class LockHolder {
public:
  explicit LockHolder(const std::string& name) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = OSTREL_LOCK_HOLDER;
    char* argv[] = {program.data(), const_cast<char*>(name.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~LockHolder() { Stop(); }

  // The child's first line, or "" when it says nothing within the deadline.
  std::string Report() {
    std::string line;
    pollfd p{from_child_, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
      char buf[64];
      ssize_t n = read(from_child_, buf, sizeof buf);
      if (n <= 0)
        break;
      line.append(buf, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  // Closing its input ends the child; waitpid returns once it has gone and dropped the lock.
  void Stop() {
    if (to_child_ >= 0)
      close(to_child_);
    to_child_ = -1;
    if (from_child_ >= 0)
      close(from_child_);
    from_child_ = -1;
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

// Points $XDG_RUNTIME_DIR at a folder of the test for the scope's lifetime.
class RuntimeDir {
public:
  explicit RuntimeDir(const fs::path& dir) {
    const char* old = getenv("XDG_RUNTIME_DIR");
    had_ = old != nullptr;
    if (old)
      old_ = old;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~RuntimeDir() {
    if (had_)
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

private:
  bool had_ = false;
  std::string old_;
};

} // namespace

TEST(InstanceLock, HeldByAnotherProcessUntilItEnds) {
  TempDir dir;
  RuntimeDir runtime(dir.path());
  const std::string name = "D1A41C06-test-lock";

  LockHolder holder(name);
  ASSERT_EQ(holder.Report(), "held");
  EXPECT_TRUE(fs::exists(dir.path() / (name + ".lock")));

  InstanceLock lock;
  std::error_code ec;
  EXPECT_EQ(lock.Acquire(name, ec), InstanceLock::Result::AlreadyHeld);
  EXPECT_EQ(ec, std::errc::operation_would_block);
  holder.Stop();
  EXPECT_EQ(lock.Acquire(name, ec), InstanceLock::Result::Acquired);
  EXPECT_FALSE(ec);

  // Now this process holds it: a second launcher is turned away, and gets it after Release.
  LockHolder second(name);
  EXPECT_EQ(second.Report(), "busy");
  second.Stop();
  lock.Release();
  LockHolder third(name);
  EXPECT_EQ(third.Report(), "held");
}

TEST(InstanceLock, FallsBackToTmpWithoutARuntimeFolder) {
  TempDir dir;
  RuntimeDir runtime(dir.path() / "does-not-exist");
  const std::string name = "ostrel-test-lock-" + std::to_string(getpid());
  fs::path expected = fs::path("/tmp") / (name + "-" + std::to_string(getuid()) + ".lock");
  {
    InstanceLock lock;
    std::error_code ec;
    ASSERT_EQ(lock.Acquire(name, ec), InstanceLock::Result::Acquired);
    EXPECT_TRUE(fs::exists(expected));
    InstanceLock other;
    EXPECT_EQ(other.Acquire(name, ec), InstanceLock::Result::AlreadyHeld);
  }
  fs::remove(expected);
}

TEST(InstanceLock, NameCannotLeadIntoAnotherFolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  RuntimeDir runtime(dir.path());
  InstanceLock lock;
  std::error_code ec;
  ASSERT_EQ(lock.Acquire("sub/x", ec), InstanceLock::Result::Acquired);
  EXPECT_TRUE(fs::exists(dir.path() / "sub_x.lock"));
  EXPECT_FALSE(fs::exists(dir.path() / "sub" / "x.lock"));
}

TEST(SharedWord, TwoMappingsOfTheSameNameShareOneWord) {
  const std::string name = "ostrel-test-word-" + std::to_string(getpid());
  SharedWord a, b;
  std::error_code ec;
  ASSERT_TRUE(a.Open(name, ec));
  ASSERT_TRUE(b.Open(name, ec));
  a.Store(0);
  EXPECT_EQ(b.Load(), 0u);
  a.Store(1);
  EXPECT_EQ(b.Load(), 1u);
  EXPECT_EQ(b.Exchange(0), 1u);
  EXPECT_EQ(a.Load(), 0u);
  // Opening again keeps what another instance set.
  a.Store(7);
  SharedWord c;
  ASSERT_TRUE(c.Open(name, ec));
  EXPECT_EQ(c.Load(), 7u);
  shm_unlink(("/" + name + "-" + std::to_string(getuid())).c_str());
}

// The /tmp fallback and shared memory are shared by every user: what another user planted there
// (a link to a file of ours, a lock file or word of its own) is refused, never used.
TEST(SharedPlaces, WhatAnotherUserPlantedIsRefused) {
  TempDir dir;
  RuntimeDir runtime(dir.path() / "does-not-exist");
  const std::string name = "ostrel-test-planted-" + std::to_string(getpid());
  const fs::path lock_path = fs::path("/tmp") / (name + "-" + std::to_string(getuid()) + ".lock");
  const std::string word_name = "/" + name + "-" + std::to_string(getuid());

  // A link at the lock file's place: not followed, its target not made.
  fs::create_symlink(dir.path() / "target", lock_path);
  InstanceLock lock;
  std::error_code ec;
  EXPECT_EQ(lock.Acquire(name, ec), InstanceLock::Result::Failed);
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
  fs::remove(lock_path);

  if (geteuid() != 0)
    GTEST_SKIP() << "files of another user can only be made as root";
  constexpr uid_t kOtherUser = 65534;
  WriteFile(lock_path, "");
  ASSERT_EQ(chown(lock_path.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(lock.Acquire(name, ec), InstanceLock::Result::Failed);
  EXPECT_EQ(ec, std::errc::operation_not_permitted);
  fs::remove(lock_path);

  const int fd = shm_open(word_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, kOtherUser, kOtherUser), 0);
  close(fd);
  SharedWord word;
  EXPECT_FALSE(word.Open(name, ec));
  EXPECT_EQ(ec, std::errc::operation_not_permitted);
  shm_unlink(word_name.c_str());
}

TEST(System, ExecutablePathNamesThisProgram) {
  fs::path exe = ExecutablePath();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "platform_test");
  EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
}

// In a child process (a death test), as the handler changes how the whole process reacts.
TEST(InterruptDeathTest, TheFirstRequestIsRecordedAndTheNextEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::error_code ec;
        if (!InstallInterruptHandler(ec) || InterruptRequested())
          _exit(2);
        raise(SIGTERM);
        if (!InterruptRequested())
          _exit(3);
        fputs("still running\n", stderr);
        raise(SIGINT);
        _exit(4);
      },
      testing::KilledBySignal(SIGINT), "still running");
}
