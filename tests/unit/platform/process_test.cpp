// Starting, watching, listing and ending processes, with real child processes (/bin/sh scripts).
#include "platform/platform.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ostrel::platform;
using ostrel::test::ReadFile;
using ostrel::test::WriteFile;

namespace {

// Creates a uniquely named folder under the system temporary folder when constructed and deletes
// it, with everything inside, when destroyed.
class TempDir {
public:
  TempDir() {
    // mkdtemp replaces the six trailing X characters of the pattern in place, so it needs the
    // writable buffer that data() gives.
    std::string pattern = (fs::temp_directory_path() / "ostrel-process-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload of remove_all keeps the destructor from throwing when deletion
    // fails.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Polls until ready() holds or 10 s have passed.
template <typename Ready> bool WaitFor(Ready ready) {
  // The subtraction below is done in unsigned 32-bit arithmetic, so the elapsed count stays
  // correct even if the counter wraps between the two readings.
  const uint32_t start = TickCount();
  while (!ready()) {
    if (TickCount() - start > 10000)
      return false;
    // Polls every 2 ms, so a full 10 s wait makes about 5000 checks.
    usleep(2000);
  }
  return true;
}

// A child that creates `ready` once it runs and then waits; with ignore_term it shrugs off the
// polite termination request.
ChildProcess StartWaiter(const fs::path& ready, bool ignore_term) {
  ChildProcess child;
  // Under /bin/sh, trap '' makes TERM ignored, and an ignored signal stays ignored across exec, so
  // the sleep that replaces the shell also ignores it.
  std::string script = ignore_term ? "trap '' TERM; " : "";
  // "$0" is the first argument after the script (the ready path), ': >' creates it empty, and exec
  // makes sleep run under the child's own id, so signals sent to that id reach sleep.
  script += ": > \"$0\"; exec sleep 1000";
  std::error_code ec;
  EXPECT_TRUE(child.Start({"/bin/sh", "-c", script, ready.string()}, {}, ec));
  // Waiting for the file means the trap is already in place before the caller sends any signal; a
  // TERM sent earlier could end the shell before it sets the trap.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(ready); }));
  return child;
}

// A /proc entry stays while the process is a zombie, so it disappears only once the exit status
// has been collected.
bool ProcessEntryExists(int id) {
  return fs::exists(fs::path("/proc") / std::to_string(id));
}

} // namespace

TEST(ChildProcess, RunsInTheGivenFolderAndReportsItsExitCode) {
  TempDir dir;
  const fs::path out = dir.path() / "out.txt";
  ChildProcess child;
  std::error_code ec;
  // pwd writes the working folder to the file named by "$0", and exit 7 gives a known exit code to
  // check.
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "pwd > \"$0\"; exit 7", out.string()}, dir.path(), ec));
  ASSERT_TRUE(child.WaitExit(10000));
  EXPECT_EQ(child.ExitCode(), 7);
  // Compared with the canonical path because the temporary folder may be reached through a
  // symbolic link, and the expected pwd output is the resolved form.
  EXPECT_EQ(ReadFile(out), fs::canonical(dir.path()).string() + "\n");
}

TEST(ChildProcess, StartFailuresCarryTheSystemCode) {
  TempDir dir;
  WriteFile(dir.path() / "plain.txt", "not a program");
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    fs::path folder;
    std::errc code;
  };
  constexpr std::errc kMissing = std::errc::no_such_file_or_directory;
  // Three of the four cases expect the same code: a missing program, a working folder that does
  // not exist, and an empty argument list.
  const Case cases[] = {
      {"missing program", {(dir.path() / "none").string()}, {}, kMissing},
      {"file without execute permission",
       {(dir.path() / "plain.txt").string()},
       {},
       std::errc::permission_denied},
      {"missing working folder", {"/bin/true"}, dir.path() / "gone", kMissing},
      {"empty argument list", {}, {}, kMissing},
  };
  for (const Case& c : cases) {
    ChildProcess child;
    std::error_code ec;
    EXPECT_FALSE(child.Start(c.argv, c.folder, ec)) << c.what;
    EXPECT_EQ(ec, c.code) << c.what;
    // A failed start must leave no handle open.
    EXPECT_FALSE(child.IsOpen()) << c.what;
  }
}

// If the name were run instead of the held file, /bin/false would run, exit with 1 and write no
// out.txt.
TEST(ChildProcess, StartFileRunsTheOpenedFileEvenAfterItsNameWasGivenToAnother) {
  TempDir dir;
  const fs::path program = dir.path() / "prog";
  fs::copy_file("/bin/sh", program);
  NativeFile held;
  std::error_code ec;
  ASSERT_TRUE(held.Open(program, FileAccess::Read, ec)) << ec.message();
  // Someone swaps the name after the check: the held file is still what runs.
  fs::copy_file("/bin/false", dir.path() / "swap");
  // The rename swaps the directory entry atomically, while the open descriptor still refers to the
  // copied shell.
  fs::rename(dir.path() / "swap", program);

  // A descriptor that this process leaves open across exec reaches no started program.
  const int inheritable = dup(2);
  // A number of 3 or more keeps the check off stdin, stdout and stderr, which the child is meant
  // to have.
  ASSERT_GE(inheritable, 3);
  // Inside the shell, $$ is the child's own id, so the script exits 6 when it can see the
  // duplicated descriptor and 5 when it cannot.
  const std::string script =
      "pwd > \"$0\"; [ -e /proc/$$/fd/" + std::to_string(inheritable) + " ] && exit 6; exit 5";
  const fs::path out = dir.path() / "out.txt";
  ChildProcess child;
  ASSERT_TRUE(child.StartFile(held, {"prog", "-c", script, out.string()}, dir.path(), ec))
      << ec.message();
  // The descriptor is closed only after the start, so it was open while the child was created.
  close(inheritable);
  ASSERT_TRUE(child.WaitExit(10000));
  EXPECT_EQ(child.ExitCode(), 5) << "6: the descriptor was inherited";
  EXPECT_EQ(ReadFile(out), fs::canonical(dir.path()).string() + "\n");
}

TEST(ChildProcess, StartFileFailuresCarryTheSystemCode) {
  TempDir dir;
  WriteFile(dir.path() / "plain.txt", "not a program");
  WriteFile(dir.path() / "script.sh", "#!/bin/sh\nexit 0\n");
  fs::copy_file("/bin/true", dir.path() / "true");
  for (const char* name : {"plain.txt", "script.sh"})
    fs::permissions(dir.path() / name, fs::perms::owner_all);
  struct Case {
    const char* what;
    const char* file; // nullptr: a file that is not open
    fs::path folder;
    std::errc code;
  };
  const Case cases[] = {
      {"not a program", "plain.txt", {}, std::errc::executable_format_error},
      {"a script: its interpreter cannot reach the descriptor",
       "script.sh",
       {},
       std::errc::no_such_file_or_directory},
      {"missing working folder", "true", dir.path() / "gone", std::errc::no_such_file_or_directory},
      {"no file", nullptr, {}, std::errc::bad_file_descriptor},
  };
  for (const Case& c : cases) {
    NativeFile file;
    std::error_code ec;
    // A case with no file leaves the NativeFile unopened, which is what produces
    // bad_file_descriptor.
    if (c.file) {
      ASSERT_TRUE(file.Open(dir.path() / c.file, FileAccess::Read, ec)) << c.what;
    }
    ChildProcess child;
    // The argument list does not matter here, because every case fails before the program could
    // run.
    EXPECT_FALSE(child.StartFile(file, {"x"}, c.folder, ec)) << c.what;
    EXPECT_EQ(ec, c.code) << c.what << ": " << ec.message();
    EXPECT_FALSE(child.IsOpen()) << c.what;
  }
}

TEST(ChildProcess, ClosingARunningChildLeavesNoZombie) {
  TempDir dir;
  ChildProcess child = StartWaiter(dir.path() / "ready", false);
  const int id = child.Id();
  // Close only releases the handle; the program keeps running, and nothing has collected its
  // status yet.
  child.Close();
  EXPECT_TRUE(ProcessEntryExists(id)) << "closing the handle must not end the program";
  std::error_code ec;
  // EndProcess both ends the program and must let its status be collected; the wait below checks
  // that second part.
  ASSERT_EQ(EndProcess(id, 5000, ec), EndProcessResult::Ended);
  // Someone must collect the exit status, or /proc keeps the zombie's entry.
  EXPECT_TRUE(WaitFor([&] { return !ProcessEntryExists(id); }));
}

// Exit codes are 128 plus the signal number: TERM (15) gives 143 and KILL (9) gives 137.
TEST(EndProcess, AsksFirstAndForcesAProcessThatIgnoresTheRequest) {
  TempDir dir;
  struct Case {
    const char* what;
    bool ignore_term;
    int exit_code;
  };
  const Case cases[] = {
      {"ends on the request", false, 128 + SIGTERM},
      {"ignores the request", true, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    // Each case gets its own ready file, so the second waiter cannot find the first case's file
    // and report ready too early.
    ChildProcess child = StartWaiter(dir.path() / (std::string("ready-") + c.what), c.ignore_term);
    std::error_code ec;
    // With a 300 ms grace period, a waiter that ignores TERM is still alive when the period ends
    // and is then killed.
    EXPECT_EQ(EndProcess(child.Id(), 300, ec), EndProcessResult::Ended) << c.what;
    ASSERT_TRUE(child.WaitExit(10000)) << c.what;
    EXPECT_EQ(child.ExitCode(), c.exit_code) << c.what;
  }
}

TEST(EndProcess, AProcessThatIsGoneCountsAsEnded) {
  ChildProcess child;
  std::error_code ec;
  ASSERT_TRUE(child.Start({"/bin/true"}, {}, ec));
  const int id = child.Id();
  ASSERT_TRUE(child.WaitExit(10000));
  // The child's status was already collected by WaitExit, so no process has this id; that still
  // counts as Ended and leaves ec clear.
  EXPECT_EQ(EndProcess(id, 100, ec), EndProcessResult::Ended);
  EXPECT_FALSE(ec);
}

TEST(ListUserProcesses, NamesEachProcessByItsExecutableEvenAfterTheFileWasReplaced) {
  TempDir dir;
  const fs::path program = dir.path() / "ostrel-list-probe";
  // Each copy gets its own name, so the probe can be told apart from any other sleep running on
  // the system.
  fs::copy_file("/bin/sleep", program);
  ChildProcess child;
  std::error_code ec;
  ASSERT_TRUE(child.Start({program.string(), "1000"}, {}, ec));
  // Replacing the file (as the self-update does) leaves the running program named as before.
  WriteFile(dir.path() / "new", "new launcher");
  // Renaming over the path replaces the directory entry, but the running program still executes
  // the file it started from.
  fs::rename(dir.path() / "new", program);

  std::vector<ProcessEntry> processes;
  ASSERT_TRUE(ListUserProcesses(processes, ec));
  auto name_of = [&](int id) -> std::string {
    for (const ProcessEntry& p : processes)
      if (p.id == id)
        return p.executable_name;
    return "(not listed)";
  };
  EXPECT_EQ(name_of(child.Id()), "ostrel-list-probe");
  EXPECT_EQ(name_of(CurrentProcessId()), ExecutablePath().filename().string());
  // When the test runs as root, init belongs to the same user, so the check is made only for other
  // users.
  if (geteuid() != 0) {
    EXPECT_EQ(name_of(1), "(not listed)") << "init belongs to root, not to this user";
  }
  // Cleanup only; its result is not checked.
  EndProcess(child.Id(), 1000, ec);
}

TEST(EndProcessesRunning, EndsOnlyTheProcessesOfThatVeryFile) {
  TempDir dir;
  // Two programs of one name in two folders, and a second name (a hard link) for the first.
  for (const char* folder : {"a", "b"}) {
    fs::create_directory(dir.path() / folder);
    fs::copy_file("/bin/sleep", dir.path() / folder / "ostrel-end-probe");
  }
  // The hard link is the same file as a/ostrel-end-probe, so its process must be ended too; b's
  // copy has the same name but is a different file.
  fs::create_hard_link(dir.path() / "a" / "ostrel-end-probe", dir.path() / "a-link");
  std::error_code ec;
  ChildProcess first, other, linked;
  ASSERT_TRUE(first.Start({(dir.path() / "a" / "ostrel-end-probe").string(), "1000"}, {}, ec));
  ASSERT_TRUE(other.Start({(dir.path() / "b" / "ostrel-end-probe").string(), "1000"}, {}, ec));
  ASSERT_TRUE(linked.Start({(dir.path() / "a-link").string(), "1000"}, {}, ec));
  Folder folder;
  ASSERT_TRUE(folder.Open(dir.path() / "a", ec));
  // The identity is read before the name is replaced, so it names the file the first and linked
  // programs are running.
  const std::optional<FileFacts> facts = folder.Facts(fs::path("ostrel-end-probe"), ec);
  ASSERT_TRUE(facts);
  // Replacing the name later does not change which file the running programs are.
  WriteFile(dir.path() / "new", "new launcher");
  fs::rename(dir.path() / "new", dir.path() / "a" / "ostrel-end-probe");

  const std::optional<size_t> ended = EndProcessesRunning(facts->identity, 2000, ec);
  ASSERT_TRUE(ended) << ec.message();
  // Two processes: first and linked. The copy in b is not counted.
  EXPECT_EQ(*ended, 2u);
  EXPECT_TRUE(first.WaitExit(5000));
  EXPECT_TRUE(linked.WaitExit(5000));
  EXPECT_TRUE(other.IsRunning()) << "another file of the same name keeps running";
  EndProcess(other.Id(), 1000, ec);
}

TEST(AddOwnerExecute, MakesAFileStartableAndRefusesAFolder) {
  TempDir dir;
  const fs::path script = dir.path() / "client.sh";
  WriteFile(script, "#!/bin/sh\nexit 3\n");
  // No execute bit at all, so the start just below fails.
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ChildProcess child;
  std::error_code ec;
  EXPECT_FALSE(child.Start({script.string()}, {}, ec));

  ASSERT_TRUE(AddOwnerExecute(script, ec));
  // Only the owner's execute bit is added: owner read and write plus group read become owner_all
  // plus group read.
  EXPECT_EQ(fs::status(script).permissions(), fs::perms::owner_all | fs::perms::group_read);
  ASSERT_TRUE(child.Start({script.string()}, {}, ec));
  ASSERT_TRUE(child.WaitExit(10000));
  EXPECT_EQ(child.ExitCode(), 3);

  // A folder is refused with permission_denied, and a missing path with no_such_file_or_directory.
  EXPECT_FALSE(AddOwnerExecute(dir.path(), ec));
  EXPECT_EQ(ec, std::errc::permission_denied);
  EXPECT_FALSE(AddOwnerExecute(dir.path() / "missing", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}
