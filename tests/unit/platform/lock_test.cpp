// The single-instance lock and the folder lock against the real system: held by another process
// until it ends, in a private folder that other users cannot enter, and every hostile state of
// that folder and of the lock files refused.
#include "platform/platform.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

// posix_spawn receives environ so that the helper sees the XDG_RUNTIME_DIR a RuntimeDir set in
// this process.
extern char** environ;

namespace fs = std::filesystem;
using namespace ostrel::platform;
using ostrel::test::NamesIn;
using ostrel::test::ReadFile;
using ostrel::test::WriteFile;

namespace {

// Used both as user and as group id for chown and setuid/setgid, which only root may do; hence the
// needs_root states.
constexpr uid_t kOtherUser = 65534; // nobody

// A fresh private folder (mode 0700, as mkdtemp makes it), removed with its contents.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-lock-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// The permission bits of the name itself (a link is not followed).
uint32_t ModeOf(const fs::path& path) {
  struct stat st {};
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type. A name
  // that lstat cannot read gives 0.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The lock helper as a child process with pipes on both ends of it.
class LockHolder {
public:
  LockHolder(const std::string& kind, const std::string& target) {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the helper. Otherwise the helper would hold
    // the write end of its own input and never see the end of it.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the read end of one pipe as standard input and the write end of the other as
    // standard output. The helper reads argv[1] as the kind and argv[2] as the target.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = OSTREL_LOCK_HOLDER;
    char* argv[] = {program.data(), const_cast<char*>(kind.c_str()),
                    const_cast<char*>(target.c_str()), nullptr};
    // On failure pid_ becomes -1 so that Stop does not wait. Report then reads the end of the pipe
    // at once and gives "".
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so that reads on from_child_ end when the child exits
    // and the child sees the end of its input once to_child_ is closed.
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
    // Reads until a newline arrives, poll waits 10000 ms with no data, or the pipe ends or fails.
    // Text after the first newline is dropped.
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
    // Input is closed before waitpid, otherwise the helper would never leave its read loop and
    // waitpid would block forever. Resetting each member to -1 makes a second Stop, such as the
    // destructor's, do nothing.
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
  // nullopt: no runtime folder at all.
  explicit RuntimeDir(const std::optional<fs::path>& dir) {
    // Whether the variable was set is kept apart from its value, so that the destructor can
    // restore an unset variable as unset.
    const char* old = getenv("XDG_RUNTIME_DIR");
    had_ = old != nullptr;
    if (old)
      old_ = old;
    if (dir)
      setenv("XDG_RUNTIME_DIR", dir->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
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
  TempFolder dir;
  RuntimeDir runtime(dir.path());
  // Acquire with the same name from both processes; the file is name plus ".lock" inside the
  // runtime folder.
  const std::string name = "D1A41C06-test-lock";

  LockHolder holder("instance", name);
  ASSERT_EQ(holder.Report(), "held");
  EXPECT_TRUE(fs::exists(dir.path() / (name + ".lock")));

  InstanceLock lock;
  std::error_code ec;
  EXPECT_EQ(lock.Acquire(name, ec), InstanceLock::Result::AlreadyHeld);
  // AlreadyHeld also sets ec to operation_would_block.
  EXPECT_EQ(ec, std::errc::operation_would_block);
  holder.Stop();
  // Stop has waited for the helper to exit, so the lock is free again at once.
  EXPECT_EQ(lock.Acquire(name, ec), InstanceLock::Result::Acquired);
  EXPECT_FALSE(ec);

  // Now this process holds it: a second launcher is turned away, and gets it after Release.
  LockHolder second("instance", name);
  EXPECT_EQ(second.Report(), "busy");
  second.Stop();
  lock.Release();
  LockHolder third("instance", name);
  EXPECT_EQ(third.Report(), "held");
}

TEST(InstanceLock, FallsBackToAPrivateFolderInTmpWithoutARuntimeFolder) {
  TempFolder dir;
  // The runtime folder named does not exist, so the lock falls back to a folder in /tmp named
  // after the effective user id.
  RuntimeDir runtime(dir.path() / "does-not-exist");
  // The pid in the name keeps parallel runs apart.
  const std::string name = "ostrel-test-lock-" + std::to_string(getpid());
  const fs::path folder = fs::path("/tmp") / ("ostrel-" + std::to_string(geteuid()));
  const fs::path expected = folder / (name + ".lock");
  {
    InstanceLock lock;
    std::error_code ec;
    ASSERT_EQ(lock.Acquire(name, ec), InstanceLock::Result::Acquired) << ec.message();
    EXPECT_EQ(lock.Path(), expected);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(expected), 0600u);
    // A second InstanceLock in the same process is turned away too, not just another process.
    InstanceLock other;
    EXPECT_EQ(other.Acquire(name, ec), InstanceLock::Result::AlreadyHeld);
  }
  // Only the lock file is removed once the scope has released it; the /tmp folder stays.
  fs::remove(expected);
}

TEST(InstanceLock, NameCannotLeadIntoAnotherFolder) {
  TempFolder dir;
  fs::create_directory(dir.path() / "sub");
  RuntimeDir runtime(dir.path());
  InstanceLock lock;
  std::error_code ec;
  // The separator in the name becomes "_", so the lock file stays directly in the runtime folder.
  ASSERT_EQ(lock.Acquire("sub/x", ec), InstanceLock::Result::Acquired);
  EXPECT_TRUE(fs::exists(dir.path() / "sub_x.lock"));
  EXPECT_FALSE(fs::exists(dir.path() / "sub" / "x.lock"));
}

namespace {

// Either lock, taken the same way, so that each hostile state is tried on both.
class AnyLock {
public:
  enum class Kind { Instance, Folder };
  // The folder is opened in the constructor and its result is not checked here.
  AnyLock(Kind kind, const fs::path& game_folder) : kind_(kind) {
    std::error_code ec;
    folder_.Open(game_folder, ec);
  }
  const char* Name() const { return kind_ == Kind::Instance ? "instance lock" : "folder lock"; }
  // Instance results are mapped onto FolderLock::Result, so a single check serves both kinds; any
  // other instance result counts as Failed.
  FolderLock::Result Acquire(std::error_code& ec) {
    if (kind_ == Kind::Folder)
      return folder_lock_.Acquire(folder_, ec);
    switch (instance_lock_.Acquire("ostrel-test-instance", ec)) {
    case InstanceLock::Result::Acquired:
      return FolderLock::Result::Acquired;
    case InstanceLock::Result::AlreadyHeld:
      return FolderLock::Result::AlreadyHeld;
    default:
      return FolderLock::Result::Failed;
    }
  }
  void Release() {
    instance_lock_.Release();
    folder_lock_.Release();
  }
  fs::path Path() const {
    return kind_ == Kind::Folder ? folder_lock_.Path() : instance_lock_.Path();
  }

private:
  Kind kind_;
  Folder folder_;
  InstanceLock instance_lock_;
  FolderLock folder_lock_;
};

// Lock files go to a fallback folder inside the test's own folder, and there is no runtime
// folder unless a test sets one.
class LockFolderTest : public testing::Test {
protected:
  void SetUp() override {
    // The fallback folder's parent becomes dir_, so the private folder is private_ and not the one
    // in /tmp. The empty path in TearDown sets it back.
    SetLockFolderParentForTests(dir_.path());
    fs::create_directory(game_);
  }
  void TearDown() override { SetLockFolderParentForTests({}); }

  std::vector<AnyLock::Kind> Kinds() const {
    return {AnyLock::Kind::Instance, AnyLock::Kind::Folder};
  }

  // Runs check on each state with each lock; states that need another user's files only as
  // root, as only root can make them.
  template <class State, size_t N, class Check>
  void ForEach(const State (&states)[N], Check check) {
    for (const State& state : states) {
      // chown to another user needs root, so those states are skipped for everyone else.
      if (state.needs_root && geteuid() != 0)
        continue;
      for (AnyLock::Kind kind : Kinds()) {
        // A fresh AnyLock for each state and kind, so no lock is carried from one try to the next.
        AnyLock lock(kind, game_);
        SCOPED_TRACE(std::string(state.what) + ", " + lock.Name());
        check(state, lock);
      }
    }
  }

  // Declaration order matters: dir_ is built before game_ and private_, which read its path.
  // runtime_ unsets XDG_RUNTIME_DIR for the whole test, so the fallback folder is always used.
  TempFolder dir_;
  const fs::path game_ = dir_.path() / "game";
  const fs::path private_ = dir_.path() / ("ostrel-" + std::to_string(geteuid()));
  RuntimeDir runtime_{std::nullopt};
};

TEST_F(LockFolderTest, AHostileFallbackFolderIsRefusedAndLeftAlone) {
  using std::errc;
  const fs::path elsewhere = dir_.path() / "elsewhere";
  // Returns a plant step that makes private_ with the given mode; any group or other bit must get
  // it refused.
  const auto folder_with_mode = [&](fs::perms mode) {
    return [this, mode] {
      fs::create_directory(private_);
      fs::permissions(private_, mode);
    };
  };
  struct State {
    const char* what;
    std::function<void()> plant;
    errc error;
    bool needs_root;
  };
  const State states[] = {
      {"a link to a private folder",
       [&] {
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, private_);
       },
       errc::too_many_symbolic_link_levels, false},
      {"a file", [&] { WriteFile(private_, ""); }, errc::not_a_directory, false},
      {"open to everyone", folder_with_mode(fs::perms(0755)), errc::operation_not_permitted, false},
      {"open to the group", folder_with_mode(fs::perms(0770)), errc::operation_not_permitted,
       false},
      {"searchable by others", folder_with_mode(fs::perms(0701)), errc::operation_not_permitted,
       false},
      {"another user's",
       [&] {
         fs::create_directory(private_);
         fs::permissions(private_, fs::perms::owner_all);
         ASSERT_EQ(chown(private_.c_str(), kOtherUser, kOtherUser), 0);
       },
       errc::operation_not_permitted, true},
  };
  ForEach(states, [&](const State& state, AnyLock& lock) {
    state.plant();
    // The mode is recorded after planting (for the link, that of the link itself), so the check
    // below shows that nothing repaired it.
    const uint32_t planted_mode = ModeOf(private_);
    std::error_code ec;
    EXPECT_EQ(lock.Acquire(ec), FolderLock::Result::Failed);
    EXPECT_EQ(ec, state.error);
    // Even on failure, Path names the lock file inside private_.
    EXPECT_EQ(lock.Path().parent_path(), private_);
    // Nothing made in it or through it, and it was not repaired either.
    EXPECT_EQ(ModeOf(private_), planted_mode);
    if (fs::is_directory(elsewhere)) {
      EXPECT_TRUE(NamesIn(elsewhere).empty());
    }
    // symlink_status does not follow the link, so only a real folder at private_ is listed; the
    // folder behind a link is checked through elsewhere.
    if (fs::is_directory(fs::symlink_status(private_))) {
      EXPECT_TRUE(NamesIn(private_).empty());
    }
    // Both are removed, so the next lock kind plants into a clean folder.
    fs::remove_all(private_);
    fs::remove_all(elsewhere);
  });
}

TEST_F(LockFolderTest, AHostileLockFileIsRefusedAndLeftAlone) {
  using std::errc;
  const fs::path target = dir_.path() / "target";
  struct State {
    const char* what;
    std::function<void(const fs::path&)> plant;
    errc error;
    bool needs_root;
  };
  const auto file_with_mode = [](fs::perms mode) {
    return [mode](const fs::path& path) {
      WriteFile(path, "");
      fs::permissions(path, mode);
    };
  };
  const State states[] = {
      {"a link to a file of ours",
       [&](const fs::path& path) {
         // The target is itself 0600 and ours, so the link alone is what gets refused.
         WriteFile(target, "mine");
         fs::permissions(target, fs::perms(0600));
         fs::create_symlink(target, path);
       },
       errc::too_many_symbolic_link_levels, false},
      {"readable by everyone", file_with_mode(fs::perms(0644)), errc::operation_not_permitted,
       false},
      {"open to the group", file_with_mode(fs::perms(0660)), errc::operation_not_permitted, false},
      {"executable", file_with_mode(fs::perms(0700)), errc::operation_not_permitted, false},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }, errc::is_a_directory,
       false},
      {"a pipe", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       errc::operation_not_permitted, false},
      {"another user's",
       [&](const fs::path& path) {
         file_with_mode(fs::perms(0600))(path);
         ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
       },
       errc::operation_not_permitted, true},
  };
  ForEach(states, [&](const State& state, AnyLock& lock) {
    std::error_code ec;
    // The first Acquire makes the lock file as it should be and shows where it lives. It is then
    // released and removed, so the hostile state is planted at exactly that path.
    ASSERT_EQ(lock.Acquire(ec), FolderLock::Result::Acquired) << ec.message();
    const fs::path path = lock.Path();
    EXPECT_EQ(ModeOf(path), 0600u);
    lock.Release();
    fs::remove(path);
    state.plant(path);
    const uint32_t planted_mode = ModeOf(path);
    EXPECT_EQ(lock.Acquire(ec), FolderLock::Result::Failed);
    EXPECT_EQ(ec, state.error);
    EXPECT_EQ(ModeOf(path), planted_mode);
    // Reading through the link must not have changed the target file.
    if (fs::exists(target)) {
      EXPECT_EQ(ReadFile(target), "mine");
    }
    // remove_all because one state plants a folder.
    fs::remove_all(path);
    fs::remove(target);
  });
}

// A runtime folder that is not a private folder of ours is passed over for the fallback, and
// nothing is made in it.
TEST_F(LockFolderTest, OnlyAPrivateRuntimeFolderHoldsTheLocks) {
  const fs::path run = dir_.path() / "run";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  struct State {
    const char* what;
    std::function<void()> plant;
    std::string variable;
    bool used;
    bool needs_root;
  };
  const auto folder_with_mode = [&](fs::perms mode) {
    return [&run, mode] {
      fs::create_directory(run);
      fs::permissions(run, mode);
    };
  };
  // Only the private, absolute folder is used; each other state falls back to private_. The
  // relative path names a folder with the right mode and is passed over all the same.
  const State states[] = {
      {"private", folder_with_mode(fs::perms(0700)), run.string(), true, false},
      {"open to everyone", folder_with_mode(fs::perms(0755)), run.string(), false, false},
      {"open to the group", folder_with_mode(fs::perms(0750)), run.string(), false, false},
      {"a link to a private folder",
       [&] {
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms(0700));
         fs::create_directory_symlink(elsewhere, run);
       },
       run.string(), false, false},
      {"a file", [&] { WriteFile(run, ""); }, run.string(), false, false},
      {"a relative path", folder_with_mode(fs::perms(0700)), "run", false, false},
      {"another user's",
       [&] {
         folder_with_mode(fs::perms(0700))();
         ASSERT_EQ(chown(run.c_str(), kOtherUser, kOtherUser), 0);
       },
       run.string(), false, true},
  };
  ForEach(states, [&](const State& state, AnyLock& lock) {
    state.plant();
    // Set inside the step, so it overrides the fixture's unset for this state only and is restored
    // when the step ends.
    RuntimeDir runtime(state.variable);
    std::error_code ec;
    // A lock file made now is 0600 whatever the umask.
    const mode_t old_umask = umask(0277);
    EXPECT_EQ(lock.Acquire(ec), FolderLock::Result::Acquired) << ec.message();
    umask(old_umask);
    EXPECT_EQ(lock.Path().parent_path(), state.used ? run : private_);
    EXPECT_EQ(ModeOf(lock.Path()), 0600u);
    // A runtime folder that was passed over must have nothing made in it.
    if (!state.used && fs::is_directory(run)) {
      EXPECT_TRUE(NamesIn(run).empty());
    }
    if (fs::is_directory(elsewhere)) {
      EXPECT_TRUE(NamesIn(elsewhere).empty());
    }
    lock.Release();
    fs::remove_all(run);
    fs::remove_all(elsewhere);
    fs::remove_all(private_);
  });
}

TEST_F(LockFolderTest, OneFolderLockPerFolderWhateverThePathAndNothingWrittenInIt) {
  const fs::path other = dir_.path() / "other";
  fs::create_directory(other);
  fs::create_directory_symlink(game_, dir_.path() / "link");
  Folder by_path, by_link, by_other_spelling, other_folder;
  std::error_code ec;
  ASSERT_TRUE(by_path.Open(game_, ec));
  ASSERT_TRUE(by_link.Open(dir_.path() / "link", ec));
  // "other/../game/." is another spelling of game, so all three Folder objects reach one folder.
  ASSERT_TRUE(by_other_spelling.Open(dir_.path() / "other" / ".." / "game" / ".", ec));
  ASSERT_TRUE(other_folder.Open(other, ec));

  FolderLock first, second, elsewhere;
  ASSERT_EQ(first.Acquire(by_path, ec), FolderLock::Result::Acquired) << ec.message();
  EXPECT_FALSE(ec);
  for (const Folder* folder : {&by_path, &by_link, &by_other_spelling}) {
    // A FolderLock in the same process is turned away for each route to the locked folder.
    EXPECT_EQ(second.Acquire(*folder, ec), FolderLock::Result::AlreadyHeld);
    EXPECT_EQ(ec, std::errc::operation_would_block);
  }
  EXPECT_EQ(elsewhere.Acquire(other_folder, ec), FolderLock::Result::Acquired);
  // A different folder gets a lock file of its own.
  EXPECT_NE(elsewhere.Path(), first.Path());
  first.Release();
  EXPECT_EQ(second.Acquire(by_link, ec), FolderLock::Result::Acquired);
  // game_ is still empty, so the lock file lives outside the folder it locks.
  EXPECT_TRUE(NamesIn(game_).empty());

  // A default Folder was never opened and is refused with bad_file_descriptor.
  EXPECT_EQ(first.Acquire(Folder(), ec), FolderLock::Result::Failed);
  EXPECT_EQ(ec, std::errc::bad_file_descriptor);
}

// Two runs on one folder, each its own process, one of them by a link to it.
TEST(FolderLock, HeldByAnotherProcessUntilItEnds) {
  TempFolder dir;
  fs::create_directory(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  RuntimeDir runtime(dir.path() / "run");
  fs::create_directory(dir.path() / "game");
  fs::create_directory_symlink(dir.path() / "game", dir.path() / "link");

  // The helper locks through the link and this process through the real path. Both must meet on
  // one lock.
  LockHolder holder("folder", (dir.path() / "link").string());
  ASSERT_EQ(holder.Report(), "held");
  Folder folder;
  std::error_code ec;
  ASSERT_TRUE(folder.Open(dir.path() / "game", ec));
  FolderLock lock;
  EXPECT_EQ(lock.Acquire(folder, ec), FolderLock::Result::AlreadyHeld);
  holder.Stop();
  EXPECT_EQ(lock.Acquire(folder, ec), FolderLock::Result::Acquired) << ec.message();
  LockHolder second("folder", (dir.path() / "game").string());
  EXPECT_EQ(second.Report(), "busy");
}

// A process of another user that tries every way in: it can neither lock the lock files nor
// make files beside them, so the launcher always gets its locks.
TEST_F(LockFolderTest, AnotherUserCanNeitherHoldNorPlantALock) {
  // Switching a child to another user needs root.
  if (geteuid() != 0)
    GTEST_SKIP() << "another user's process can only be made as root";
  for (AnyLock::Kind kind : Kinds()) {
    AnyLock lock(kind, game_);
    SCOPED_TRACE(lock.Name());
    std::error_code ec;
    // Acquired once to make the lock file and learn its path, then released so that the child
    // finds the lock free when it tries.
    ASSERT_EQ(lock.Acquire(ec), FolderLock::Result::Acquired) << ec.message();
    const fs::path path = lock.Path();
    lock.Release();
    // The game folder is open to everyone, as an installed game's is.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(game_, fs::perms(0755));

    // report carries one byte from the child. release keeps the child alive, holding whatever it
    // got, until the parent closes its write end.
    int report[2], release[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      close(release[1]);
      // Groups and gid are dropped before the uid, as after setuid the process could no longer
      // change them. Exit 3 marks a failed switch.
      if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
        _exit(3);
      // '0' means nothing gained, 'L' a shared lock on the lock file, and 'P' a file created
      // beside it; P overrides L.
      char got = '0';
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0)
        got = 'L';
      const fs::path planted = path.parent_path() / "planted";
      if (open(planted.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666) >= 0)
        got = 'P';
      if (write(report[1], &got, 1) != 1)
        _exit(4);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(report[1]);
    close(release[0]);
    char got = 0;
    EXPECT_EQ(read(report[0], &got, 1), 1);
    EXPECT_EQ(got, '0') << "L: it holds the lock, P: it planted a file";
    // This Acquire runs while the child is still alive, so it would fail if the child held
    // anything.
    EXPECT_EQ(lock.Acquire(ec), FolderLock::Result::Acquired) << ec.message();
    // Closing release lets the child end. An exit status of 0 shows it went through to the end.
    close(release[1]);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

} // namespace
