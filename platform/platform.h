// The operating-system layer: everything that differs between systems sits behind these
// declarations. Only platform/<os>/ includes system headers; the rest of the code calls this.
//
// Contract: no function throws. Paths are std::filesystem::path (UTF-8 on Linux).
//
// Errors: every call that can fail takes a `std::error_code& ec` (the last parameter, before any
// defaulted one). Its result says whether it worked (false, an empty optional or a failure
// result when not), and ec says why: the system's reason on failure (system_category, so
// `ec == std::errc::...` compares portably and ec.message() gives the system's text), cleared
// on success. A caller that does not need the reason still passes a code and ignores it; no
// caller looks at errno. The reasons that callers act on are stated with each call. Queries
// that have no failure to report (the tick count, whether stderr is a terminal) take no code;
// ExecutablePath gives an empty path when the system cannot tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ostrel::platform {

// Full path of the running executable.
std::filesystem::path ExecutablePath();

// Granularity that mapped views must start on (the page size on POSIX).
uint32_t AllocationGranularity();

// Monotonic milliseconds, wrapping at 32 bits like the Windows tick count.
uint32_t TickCount();

// One diagnostic line for a developer (standard error on POSIX).
void DebugOutput(std::u16string_view line);

// True when standard error is a terminal (progress can then update one line in place).
bool StderrIsTerminal();

// Ctrl-C and termination requests (SIGINT and SIGTERM on POSIX) for a program without a window.
// Once installed, the first request no longer ends the process: it is only recorded, for the
// program's main loop to see with InterruptRequested and wind down. A further request ends the
// process at once. False when the handler could not be installed.
bool InstallInterruptHandler(std::error_code& ec);
// True once a request has come after InstallInterruptHandler. Any thread; never blocks.
bool InterruptRequested();

// Windows file time: 100 ns intervals since 1601-01-01 UTC.
using FileTime = uint64_t;
// Follows links. Missing: no_such_file_or_directory; a stored time that has no file time
// (before 1601 or far in the future): value_too_large.
std::optional<FileTime> GetFileWriteTime(const std::filesystem::path& path, std::error_code& ec);
// Replaces only the last-write time; the access time stays as it is. Missing:
// no_such_file_or_directory; a time the file system cannot hold as NativeFile::SetWriteTime.
bool SetFileWriteTime(const std::filesystem::path& path, FileTime time, std::error_code& ec);

enum class FileAccess { Read, ReadWrite };

// Which file a name or a descriptor is: two names with the same identity are the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

// What a name is, read without following a link.
struct FileFacts {
  enum class Kind { File, Folder, Link, Other };
  Kind kind = Kind::Other;
  uint64_t size = 0;
  // nullopt when the stored time has no Windows file time (before 1601 or far in the future).
  std::optional<FileTime> write_time;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0; // user id
  FileIdentity identity;
};

// An open file. Read mode needs an existing file; ReadWrite creates a missing one. A call on a
// file that is not open fails with bad_file_descriptor.
class NativeFile {
public:
  NativeFile() = default;
  ~NativeFile();
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;
  NativeFile(NativeFile&& other) noexcept;
  NativeFile& operator=(NativeFile&& other) noexcept;

  // Missing (Read): no_such_file_or_directory; a folder: is_a_directory.
  bool Open(const std::filesystem::path& path, FileAccess access, std::error_code& ec);
  // Creates or truncates the file for writing.
  bool Create(const std::filesystem::path& path, std::error_code& ec);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  std::optional<uint64_t> Size(std::error_code& ec) const;
  // A stored time that has no file time: value_too_large.
  std::optional<FileTime> WriteTime(std::error_code& ec) const;
  // Absolute seek from the start; returns the new position.
  std::optional<uint64_t> Seek(uint64_t offset, std::error_code& ec);
  std::optional<uint64_t> Position(std::error_code& ec) const;
  // One system read / write; returns the count transferred (may be short).
  std::optional<size_t> Read(void* data, size_t count, std::error_code& ec);
  std::optional<size_t> Write(const void* data, size_t count, std::error_code& ec);
  // Writes all bytes, retrying short writes; a write that takes nothing gives io_error.
  bool WriteAll(const void* data, size_t count, std::error_code& ec);
  // The same at an absolute offset, leaving the file position where it is (pread / pwrite): one
  // open file then serves reads and writes at scattered places without a seek between them.
  // ReadAt returns the count read, short only at the end of the file.
  std::optional<size_t> ReadAt(void* data, size_t count, uint64_t offset,
                               std::error_code& ec) const;
  bool WriteAllAt(const void* data, size_t count, uint64_t offset, std::error_code& ec);
  bool Sync(std::error_code& ec);
  std::optional<FileFacts> Facts(std::error_code& ec) const;
  // Replaces only the last-write time of this very file. A time the file system cannot hold
  // (it would store another one) is refused with value_too_large and the file keeps its old
  // time.
  bool SetWriteTime(FileTime time, std::error_code& ec);
  // Sets the permission bits (chmod of the open file).
  bool SetPermissions(uint32_t mode, std::error_code& ec);
  // Sets the file's length (ftruncate): longer reads as zero bytes, shorter drops the tail.
  bool Resize(uint64_t size, std::error_code& ec);

private:
  // Only the layer's own implementation works on the descriptor.
  friend class Folder;
  friend class MappedView;
  friend class ChildProcess;
  friend std::optional<uint64_t> CopyFileRange(const NativeFile&, uint64_t, NativeFile&, uint64_t,
                                               uint64_t, std::error_code&);
  int fd_ = -1;
};

// A folder held open by the system, and the one way to reach game files: every folder level
// below it is opened without following a symbolic link, and every file operation takes a single
// name in the folder and never follows a link in it. A link that someone planted inside the
// launcher's folder therefore cannot send a write, a read or a deletion outside it.
//
// Errors, for every call below: a link met on the way gives too_many_symbolic_link_levels, a
// missing name or level no_such_file_or_directory, a file in the place of a folder
// not_a_directory, a name with a separator or "." / ".." invalid_argument, a folder that is not
// open bad_file_descriptor.
class Folder {
public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;

  // The folder at path. Links in path itself are followed: this is the root that the user or
  // the system chose (the launcher's folder).
  bool Open(const std::filesystem::path& path, std::error_code& ec);
  // The folder at relative below parent, each level opened without following a link (openat2
  // with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or a walk of openat with O_NOFOLLOW where
  // openat2 is missing). An empty relative path opens parent again. With create, missing levels
  // are made (mode 0777 less the umask).
  bool OpenBelow(const Folder& parent, const std::filesystem::path& relative, bool create,
                 std::error_code& ec);
  // The launcher's own folder name (a single name) in parent, made with mode 0700 when missing.
  // Refused with permission_denied when it belongs to another user or others may enter it, and
  // never reached through a link: what is kept there (serials, keys, updates) is trusted later.
  bool OpenPrivate(const Folder& parent, const std::filesystem::path& name, std::error_code& ec);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // The name itself, a link included (it is not followed).
  std::optional<FileFacts> Facts(const std::filesystem::path& name, std::error_code& ec) const;
  // The same for a name held as text, without making a path of it (the check of a long list).
  std::optional<FileFacts> Facts(const char* name, std::error_code& ec) const;
  // Opens a file, never through a link (too_many_symbolic_link_levels) and never a folder
  // (is_a_directory). ReadWrite creates a missing file with mode.
  bool OpenFile(const std::filesystem::path& name, FileAccess access, NativeFile& file,
                std::error_code& ec, uint32_t mode = 0666) const;
  // Creates a new file for writing; fails with file_exists when anything, a link included, has
  // the name.
  bool CreateNewFile(const std::filesystem::path& name, NativeFile& file, std::error_code& ec,
                     uint32_t mode = 0666) const;
  // Renames within this folder. A link at to is replaced, never followed.
  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& ec) const;
  // Replaces only the last-write time of the name; a link gets its own time, its target is left
  // alone. Times the file system cannot hold are refused as by NativeFile::SetWriteTime.
  bool SetWriteTime(const std::filesystem::path& name, FileTime time, std::error_code& ec) const;
  // Removes a file or link, or a folder only when it is empty (else directory_not_empty).
  bool Remove(const std::filesystem::path& name, std::error_code& ec) const;
  // The names in the folder, without "." and "..".
  std::optional<std::vector<std::string>> Names(std::error_code& ec) const;
  // The facts of the held folder itself (whatever has its name by now).
  std::optional<FileFacts> OwnFacts(std::error_code& ec) const;
  // Sets the permission bits of the held folder itself.
  bool SetPermissions(uint32_t mode, std::error_code& ec) const;

private:
  // Only the layer's own implementation works on the descriptor.
  friend class FolderLock;
  friend std::optional<uint64_t> FreeBytes(const Folder& folder, std::error_code& ec);
  int fd_ = -1;
};

// Copies length bytes of from, starting at from_offset, into to at to_offset (to must be open for
// writing). The kernel copies where it can (copy_file_range: nothing passes through this
// process, and a file system that shares blocks may share them); where it refuses (the files
// are on different file systems, or the kernel or file system cannot) the bytes go through a
// buffer instead. Neither file's position moves. Returns the count copied, fewer than length
// only where from ends first.
std::optional<uint64_t> CopyFileRange(const NativeFile& from, uint64_t from_offset, NativeFile& to,
                                      uint64_t to_offset, uint64_t length, std::error_code& ec);
// Tests only: CopyFileRange always takes the buffered way, so both ways are covered.
void ForceBufferedCopy(bool force);

// Bytes that an unprivileged user may still write on the file system that holds folder (what
// `df` shows as available); nullopt when the system cannot tell.
std::optional<uint64_t> FreeBytes(const Folder& folder, std::error_code& ec);

// Tests only: walk with openat even where openat2 exists, so both ways are covered.
void ForceOpenatWalk(bool force);

// A read-only view of part of a file. The view starts at the allocation-granularity boundary at
// or below the offset; Data() points at the requested offset. Asks the kernel for sequential
// read-ahead, since every user reads the view front to back once.
class MappedView {
public:
  MappedView() = default;
  ~MappedView();
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  // A range that is empty or reaches past the end of the file is refused with invalid_argument.
  bool Map(const NativeFile& file, uint64_t offset, size_t length, std::error_code& ec);
  // A view through which the file itself is written (a shared mapping; the file must be open for
  // writing and at least offset + length long). Pages are written back by the system as it
  // pleases, so memory does not hold the whole range.
  bool MapWritable(const NativeFile& file, uint64_t offset, size_t length, std::error_code& ec);
  void Unmap();
  const uint8_t* Data() const { return data_; }
  // Only for a view made with MapWritable; null otherwise.
  uint8_t* WritableData() const { return writable_ ? const_cast<uint8_t*>(data_) : nullptr; }
  size_t Size() const { return size_; }

private:
  void* base_ = nullptr;
  size_t base_length_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool writable_ = false;
};

// Lock files: the single-instance lock and the folder lock are each an exclusive, non-blocking
// flock on a file of mode 0600 in this user's private lock folder, so no other user can open
// one, let alone hold it. That folder is $XDG_RUNTIME_DIR when it is a folder (not a link) owned
// by this user (the effective id) with no access for the group or others; else /tmp/ostrel-<uid>,
// made with mode 0700 when missing. /tmp is shared: a /tmp/ostrel-<uid> that is a link, not a
// folder, another user's, or open to the group or others is refused (Failed, with
// too_many_symbolic_link_levels, not_a_directory or operation_not_permitted), never used or
// changed. A lock file already there that is a link, not a regular file, another user's or not
// exactly 0600 is refused the same way. Lock files stay in place when released: removing one
// would let a third process lock a new file while a second still waits on the old.

// Tests only: make the fallback lock folder ostrel-<uid> under parent instead of /tmp (an empty
// path restores /tmp), so hostile states can be planted without touching the real one.
void SetLockFolderParentForTests(const std::filesystem::path& parent);

// The single-instance lock: the lock file "<name>.lock" (a '/' in name becomes '_').
class InstanceLock {
public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // ec is cleared only with Acquired; AlreadyHeld gives operation_would_block.
  enum class Result { Acquired, AlreadyHeld, Failed };
  Result Acquire(std::string_view name, std::error_code& ec);
  void Release();
  // The lock file of the last Acquire, also when it failed (for messages); empty when the lock
  // folder was never chosen.
  const std::filesystem::path& Path() const { return path_; }

private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// An exclusive lock on a folder, held until Release or destruction, so that two runs of this
// user never work on one folder at once. The lock file is named after the folder's identity
// (its device and inode, read from the open folder), so two runs meet on it whatever path each
// one took to the folder. Nothing is written in the folder itself: a folder the user may only
// read can be locked too. Runs of other users do not meet on it, as a lock they could reach is
// one they could hold; runs raised through pkexec are all root's, so they do.
class FolderLock {
public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // ec is cleared only with Acquired; AlreadyHeld gives operation_would_block. A folder that
  // is not open gives bad_file_descriptor.
  enum class Result { Acquired, AlreadyHeld, Failed };
  Result Acquire(const Folder& folder, std::error_code& ec);
  void Release();
  // As InstanceLock::Path.
  const std::filesystem::path& Path() const { return path_; }

private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// A 32-bit word in POSIX shared memory, named per user, shared by every running launcher.
// Used as the stop-request word: another instance sets it, the patch thread tests and clears it.
// Made with mode 0600; a word that another user owns is refused (operation_not_permitted).
class SharedWord {
public:
  SharedWord() = default;
  ~SharedWord();
  SharedWord(const SharedWord&) = delete;
  SharedWord& operator=(const SharedWord&) = delete;

  bool Open(std::string_view name, std::error_code& ec);
  uint32_t Load() const;
  void Store(uint32_t value);
  // Atomically sets the word to 0 and returns what it held.
  uint32_t Exchange(uint32_t value);

private:
  void* word_ = nullptr;
};

// A program started by StartProcess. Closing the handle (Close, destruction) never ends the
// program: a child that still runs is then reaped in the background once it ends, so no zombie
// is left behind. Not shared between threads.
class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  // Starts argv[0] (a path; no PATH search) with the given arguments and this process's
  // environment, in working_folder (empty: this process's current folder). False when the
  // program cannot be started: a missing program or working folder, or an empty argv, gives
  // no_such_file_or_directory, a program without execute permission permission_denied.
  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
             std::error_code& ec);
  // Starts the program that the open file program holds (execveat of the descriptor itself), so
  // what runs is exactly the file that was opened and checked, whatever its name points at by
  // then; argv[0] is only the name the program sees. Otherwise as Start. A file that is not a
  // program of this system gives exec_format_error, a script no_such_file_or_directory (its
  // interpreter could not reach the descriptor, which is closed on exec).
  bool StartFile(const NativeFile& program, const std::vector<std::string>& argv,
                 const std::filesystem::path& working_folder, std::error_code& ec);
  bool IsOpen() const { return pid_ > 0; }
  int Id() const { return pid_; }
  // Never blocks. False once the program has ended (its exit status is then kept).
  bool IsRunning();
  // Waits at most timeout_ms for the end; true when it has ended.
  bool WaitExit(uint32_t timeout_ms);
  // The exit code once ended: 0..255, or 128 + signal number for a program ended by a signal.
  int ExitCode() const { return exit_code_; }
  void Close();

private:
  // Takes pid as the running child; always true.
  bool Started(int pid, std::error_code& ec);
  int pid_ = -1;
  int exit_code_ = -1;
  bool ended_ = false;
};

// This process's id.
int CurrentProcessId();

// The user this process acts as (the effective user id on POSIX): the owner that the launcher's
// private files must have.
uint32_t CurrentUserId();

// The running processes of this user (never other users'), with the file name of each one's
// executable. A program whose file was replaced while it runs keeps its old name. False when the
// process list cannot be read.
struct ProcessEntry {
  int id = 0;
  std::string executable_name;
};
bool ListUserProcesses(std::vector<ProcessEntry>& out, std::error_code& ec);

// Ends a process: a polite termination request first, then, when it is still there after
// grace_ms, a forced end, waiting at most as long again. A process that has already gone counts
// as ended (ec cleared); one still there after the forced end gives CannotEnd with timed_out.
enum class EndProcessResult { Ended, CannotOpen, CannotEnd };
EndProcessResult EndProcess(int id, uint32_t grace_ms, std::error_code& ec);

// Ends every process of this user whose executable is the file program (device and inode, so a
// copy or another file of the same name is left alone), never the calling process, as
// EndProcess does. Each process is held by a pidfd before its executable is looked at, so a
// process id that is reused meanwhile is never signalled. Returns how many were ended; nullopt
// when the process list cannot be read or a matching process would not end (ec says why).
std::optional<size_t> EndProcessesRunning(const FileIdentity& program, uint32_t grace_ms,
                                          std::error_code& ec);

// Adds the owner's execute permission to a file (what a downloaded program needs to start). A
// folder or other non-file is refused with permission_denied.
bool AddOwnerExecute(const std::filesystem::path& path, std::error_code& ec);

// Writes bytes to a new file that only its owner may read or write (mode 0600 from the first
// moment), for secrets. Fails with file_exists when the path exists, even as a link: a secret
// is never overwritten or sent elsewhere. A failed write removes the partial file.
bool WritePrivateFile(const std::filesystem::path& path, std::string_view bytes,
                      std::error_code& ec);

} // namespace ostrel::platform

namespace ostrel::platform {

// What the launcher needs administrator rights for: writing its own folder (patching the game,
// replacing the launcher). True for root, or when this process may create files in folder.
bool IsRunningAsAdministrator(const std::filesystem::path& folder);

// True when the system can start a program with raised rights after asking the user (pkexec on
// PATH).
bool IsElevationAvailable();

// Starts argv with raised rights through pkexec, handing on DISPLAY and XAUTHORITY so the program
// can open its window. The vector reaches the program as it is, one argument for each entry:
// nothing joins it into one text or splits it again. argv[0] must be an absolute program path
// without "=" (else invalid_argument, and pkexec is not asked). Waits at most timeout_ms for the
// user's answer to the system's prompt: Started once the program runs with the rights (or has
// already run and ended), Refused when the user declined or was not allowed, Failed when pkexec
// could not be started (ec says why; no pkexec on PATH or an empty argv:
// no_such_file_or_directory). A prompt still open after the timeout counts as Started: this
// process then leaves the elevated one to go on alone.
enum class ElevationResult { Started, Refused, Failed };
ElevationResult RunElevated(const std::vector<std::string>& argv, uint32_t timeout_ms,
                            std::error_code& ec);

} // namespace ostrel::platform
