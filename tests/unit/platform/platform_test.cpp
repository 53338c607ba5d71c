// The Linux OS layer against the real system: file times, mapped views, the shared stop word,
// Ctrl-C, calls on descriptors of the caller's own. The locks have their own test (lock_test.cpp).
#include "platform/descriptor.h"
#include "platform/platform.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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

// ReadAt and WriteAllAt work at the offset given and leave the position where it was.
TEST(NativeFile, ReadAtAndWriteAtLeaveThePositionAlone) {
  TempDir dir;
  NativeFile f;
  std::error_code ec;
  ASSERT_TRUE(f.Open(dir.path() / "f.bin", FileAccess::ReadWrite, ec));
  ASSERT_TRUE(f.WriteAll("0123456789", 10, ec));
  ASSERT_EQ(f.Seek(2, ec), 2u);
  ASSERT_TRUE(f.WriteAllAt("ab", 2, 12, ec)); // past the end: the gap reads as zero bytes
  char buf[16] = {};
  EXPECT_EQ(f.ReadAt(buf, sizeof buf, 8, ec), 6u);
  EXPECT_EQ(std::string(buf, 6), std::string("89\0\0ab", 6));
  EXPECT_EQ(f.Position(ec), 2u);
  EXPECT_EQ(f.ReadAt(buf, 4, 14, ec), 0u);
}

// The kernel's copy and the buffered one give the same bytes, also between two file systems
// (the kernel refuses those), stop where the source ends, and move neither file's position.
TEST(CopyFileRange, CopiesThePieceAtItsPlaceEitherWay) {
  TempDir dir;
  const std::string source_bytes = [] {
    std::string bytes(1536 << 10, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
    return bytes;
  }();
  std::vector<fs::path> source_folders = {dir.path()};
  // /dev/shm is a file system of its own where it exists: there the kernel refuses.
  std::error_code ec;
  fs::path shm;
  if (fs::is_directory("/dev/shm", ec)) {
    std::string pattern = "/dev/shm/ostrel-platform-XXXXXX";
    if (mkdtemp(pattern.data())) {
      shm = pattern;
      source_folders.push_back(shm);
    }
  }
  struct Case {
    const char* what;
    uint64_t from_offset;
    uint64_t to_offset;
    uint64_t length;
    uint64_t copied;
  } cases[] = {
      {"a piece longer than the buffer", 1000, 5000, 1200 << 10, 1200 << 10},
      {"past the end of the source", (1536 << 10) - 100, 0, 4096, 100},
      {"nothing", 10, 10, 0, 0},
      {"from beyond the end", 2 << 20, 0, 10, 0},
  };
  for (const bool buffered : {false, true}) {
    ForceBufferedCopy(buffered);
    for (const fs::path& folder : source_folders) {
      WriteFile(folder / "source.bin", source_bytes);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (buffered ? ", buffered, " : ", kernel, ") +
                     folder.string());
        const std::string before(2 << 20, 'x');
        WriteFile(dir.path() / "target.bin", before);
        NativeFile from, to;
        ASSERT_TRUE(from.Open(folder / "source.bin", FileAccess::Read, ec));
        ASSERT_TRUE(to.Open(dir.path() / "target.bin", FileAccess::ReadWrite, ec));
        ASSERT_EQ(from.Seek(7, ec), 7u);
        EXPECT_EQ(CopyFileRange(from, c.from_offset, to, c.to_offset, c.length, ec), c.copied)
            << ec.message();
        EXPECT_EQ(from.Position(ec), 7u);
        EXPECT_EQ(to.Position(ec), 0u);
        to.Close();
        std::string expected = before;
        if (c.copied)
          expected.replace(c.to_offset, c.copied, source_bytes.substr(c.from_offset, c.copied));
        EXPECT_TRUE(ReadFile(dir.path() / "target.bin") == expected);
      }
    }
  }
  ForceBufferedCopy(false);
  if (!shm.empty())
    fs::remove_all(shm, ec);
}

// A target open for reading only is a failure with the system's reason, either way; so is a file
// that is not open.
TEST(CopyFileRange, ATargetNotOpenForWritingFails) {
  TempDir dir;
  WriteFile(dir.path() / "a.bin", std::string(10000, 'a'));
  WriteFile(dir.path() / "b.bin", std::string(10000, 'b'));
  std::error_code ec;
  NativeFile from, to, closed;
  ASSERT_TRUE(from.Open(dir.path() / "a.bin", FileAccess::Read, ec));
  ASSERT_TRUE(to.Open(dir.path() / "b.bin", FileAccess::Read, ec));
  for (const bool buffered : {false, true}) {
    ForceBufferedCopy(buffered);
    SCOPED_TRACE(buffered);
    EXPECT_FALSE(CopyFileRange(from, 0, to, 0, 100, ec));
    EXPECT_EQ(ec, std::errc::bad_file_descriptor);
    EXPECT_FALSE(CopyFileRange(closed, 0, to, 0, 100, ec));
    EXPECT_EQ(ec, std::errc::bad_file_descriptor);
  }
  ForceBufferedCopy(false);
  EXPECT_EQ(ReadFile(dir.path() / "b.bin"), std::string(10000, 'b'));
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

// Shared memory is shared by every user: a word that another user planted is refused, never
// used.
TEST(SharedPlaces, WhatAnotherUserPlantedIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "files of another user can only be made as root";
  constexpr uid_t kOtherUser = 65534;
  const std::string name = "ostrel-test-planted-" + std::to_string(getpid());
  const std::string word_name = "/" + name + "-" + std::to_string(getuid());
  const int fd = shm_open(word_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, kOtherUser, kOtherUser), 0);
  close(fd);
  SharedWord word;
  std::error_code ec;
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

// The calls on descriptors and children of the caller's own, with the calling thread interrupted
// by a signal every millisecond for as long as a case runs (a handler installed without
// SA_RESTART, as a test harness's or a toolkit's may be): each call must resume and give the
// answer it would have given without the signals, never the interruption.
namespace {

class InterruptedCall : public testing::Test {
protected:
  void SetUp() override {
    g_alarms = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { g_alarms.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved_action_), 0);
    const itimerval every_ms{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
  }
  void TearDown() override {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_action_, nullptr);
  }

  // Runs release on a thread of its own once a few more signals have come, so that the calling
  // thread is already blocked in the call under test when they hit it.
  std::thread ReleaseAfterSomeSignals(std::function<void()> release) {
    return std::thread([release = std::move(release)] {
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
      const int target = g_alarms.load() + 5;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (g_alarms.load() < target && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
      release();
    });
  }

  static inline std::atomic<int> g_alarms{0};

private:
  struct sigaction saved_action_ {};
};

} // namespace

TEST_F(InterruptedCall, AWaitForInputRunsToItsTimeOrItsInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::error_code ec;
  EXPECT_FALSE(WaitReadable(fds[0], 50, ec)) << "nothing was written";
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_GT(g_alarms.load(), 0) << "the wait was never interrupted";

  std::thread writer = ReleaseAfterSomeSignals([&] { EXPECT_EQ(write(fds[1], "x", 1), 1); });
  EXPECT_TRUE(WaitReadable(fds[0], 10000, ec));
  EXPECT_FALSE(ec) << ec.message();
  writer.join();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(InterruptedCall, AReadGivesTheBytesThatCameAndThenTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer = ReleaseAfterSomeSignals([&] {
    EXPECT_EQ(write(fds[1], "abc", 3), 3);
    close(fds[1]);
  });
  char buffer[8];
  std::error_code ec;
  EXPECT_EQ(ReadDescriptor(fds[0], buffer, sizeof buffer, ec), 3u) << ec.message();
  EXPECT_EQ(std::string(buffer, 3), "abc");
  writer.join();
  EXPECT_EQ(ReadDescriptor(fds[0], buffer, sizeof buffer, ec), 0u) << ec.message();
  close(fds[0]);
  EXPECT_FALSE(ReadDescriptor(fds[0], buffer, sizeof buffer, ec));
  EXPECT_EQ(ec, std::errc::bad_file_descriptor);
}

TEST_F(InterruptedCall, ReapingAChildGivesItsExitStatus) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends with 7 once the parent closes the pipe.
    close(fds[1]);
    char byte;
    while (read(fds[0], &byte, 1) != 0) {
    }
    _exit(7);
  }
  close(fds[0]);
  std::thread closer = ReleaseAfterSomeSignals([&] { close(fds[1]); });
  std::error_code ec;
  const std::optional<int> status = ReapChild(child, ec);
  closer.join();
  ASSERT_TRUE(status) << ec.message();
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  EXPECT_FALSE(ReapChild(child, ec)) << "collected once only";
  EXPECT_EQ(ec, std::errc::no_child_process);
}
