// The servers run as real child processes; this file is test support for Linux only, so it talks
// to the system directly instead of through the launcher's OS layer.
#include "integration/servers.h"

#include "platform/descriptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef OSTREL_FAULT_SERVER_SCRIPT
#error "OSTREL_FAULT_SERVER_SCRIPT must name tests/integration/fault_server.py"
#endif
#ifndef OSTREL_SHIPPED_LOCALE
#error "OSTREL_SHIPPED_LOCALE must name assets/Ostrel.locale.xml"
#endif
#ifndef OSTREL_PATCH_PROGRAM
#error "OSTREL_PATCH_PROGRAM must name the ostrel-patch program"
#endif
#ifndef OSTREL_PUBLISH_PROGRAM
#error "OSTREL_PUBLISH_PROGRAM must name the ostrel-publish program"
#endif

namespace ostrel::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Compares byte by byte after tolower, casting to unsigned char first so that bytes above 127 are
// valid arguments; strings of different lengths never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A port that nothing listens on right now (the kernel's choice for an ephemeral bind).
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // 0 tells the caller that no port was found; the same value comes back when bind or getsockname
  // fails.
  if (fd < 0)
    return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 in the zeroed address asks the kernel to pick one. The socket is closed before
  // returning, so the port is only free at that moment, not reserved.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

} // namespace

// TempFolder -------------------------------------------------------------------------------------

TempFolder::TempFolder() {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder; on failure path_ stays
  // empty, which the destructor checks before removing anything.
  std::string pattern = (fs::temp_directory_path() / "ostrel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()))
    path_ = pattern;
}

TempFolder::~TempFolder() {
  // Removal errors go into ignored, so the destructor does not throw.
  std::error_code ignored;
  if (!path_.empty())
    fs::remove_all(path_, ignored);
}

// Fills size bytes from a xorshift generator started from seed, so equal arguments always give
// equal bytes and a file can be rebuilt for comparison.
std::string PatternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Each byte is the low eight bits of the state after one step.
    c = char(state & 0xFF);
  }
  return bytes;
}

// Writes size bytes as repeats of one MiB pattern, with the last piece cut short; the parent
// directory is created first.
void WritePatternFile(const fs::path& path, uint64_t size, uint32_t seed) {
  constexpr size_t kPiece = 1 << 20;
  const std::string pattern = PatternBytes(kPiece, seed);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string piece;
  for (uint64_t offset = 0, index = 0; offset < size; offset += kPiece, ++index) {
    // Example: size 2.5 MiB gives pieces of 1 MiB, 1 MiB and 0.5 MiB, with indexes 0, 1 and 2.
    piece.assign(pattern, 0, size_t(std::min<uint64_t>(kPiece, size - offset)));
    // The piece's number in its first bytes: no two MiB of the file are alike, so a piece
    // written at the wrong place is seen.
    std::memcpy(piece.data(), &index, std::min(piece.size(), sizeof index));
    out.write(piece.data(), std::streamsize(piece.size()));
  }
}

// Reads both files side by side in MiB blocks. A file that cannot be opened counts as different,
// and two empty files are equal, because both first reads return 0 bytes.
bool SameFileContent(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  if (!first || !second)
    return false;
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  while (true) {
    first.read(x.data(), std::streamsize(x.size()));
    second.read(y.data(), std::streamsize(y.size()));
    // Different counts mean one file ended earlier, so the lengths differ.
    if (first.gcount() != second.gcount() ||
        x.compare(0, size_t(first.gcount()), y, 0, size_t(second.gcount())) != 0)
      return false;
    // A short read is the end of both files, as both gave the same count.
    if (size_t(first.gcount()) < x.size())
      return true;
  }
}

// Finds a key's text in the shipped locale by a plain search for key="KEY"> up to the next
// </string>, without parsing XML. A missing key yields a readable marker rather than an empty
// string.
std::string ShippedText(const std::string& key) {
  const std::string locale = ReadFile(OSTREL_SHIPPED_LOCALE);
  const std::string open = "key=\"" + key + "\">";
  const size_t start = locale.find(open);
  if (start == std::string::npos)
    return "<" + key + " missing from the shipped locale>";
  const size_t text = start + open.size();
  return locale.substr(text, locale.find("</string>", text) - text);
}

// Returns the format up to its first placeholder; with no % the whole format is kept. Example:
// "Error %s" gives "Error ".
std::string FixedPart(const std::string& format) {
  return format.substr(0, format.find('%'));
}

// ChildProcess -----------------------------------------------------------------------------------

bool ChildProcess::Start(const std::vector<std::string>& argv, const fs::path& stderr_file,
                         bool pipe_stdout) {
  // Stops any child still tracked first, so one object never holds two processes.
  Stop();
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC closes the child's copies on exec. The exception is the copies that dup2 places on
  // stdout and stderr, because dup2 clears the flag on the new descriptor.
  if (pipe_stdout && pipe2(pipe_fds, O_CLOEXEC) != 0)
    return false;
  // Append mode lets several runs share one stderr file; if open fails, the child keeps the test's
  // own stderr.
  int err_fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Taken before fork so the child can tell whether the parent died before prctl took effect.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The child ends with the test process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent has already ended, the death signal would never arrive, so the child leaves at
    // once.
    if (getppid() != parent)
      _exit(127);
    if (pipe_fds[1] >= 0)
      dup2(pipe_fds[1], STDOUT_FILENO);
    if (err_fd >= 0)
      dup2(err_fd, STDERR_FILENO);
    execv(args[0], args.data());
    // Reached only when execv fails, so Wait then reports 127.
    _exit(127);
  }
  // The parent closes its copies of the child's ends; if the pipe's write end stayed open here,
  // ReadLine would never see end of output.
  if (err_fd >= 0)
    close(err_fd);
  if (pipe_fds[1] >= 0)
    close(pipe_fds[1]);
  if (pid < 0) {
    if (pipe_fds[0] >= 0)
      close(pipe_fds[0]);
    return false;
  }
  // Fresh state for the new child: exit status unknown (-1), no memory figure, and no buffered
  // output from an earlier child.
  pid_ = pid;
  stdout_fd_ = pipe_fds[0];
  exit_status_ = -1;
  peak_memory_kib_ = 0;
  pending_.clear();
  return true;
}

// Returns one line without its newline and keeps any extra bytes in pending_ for the next call. It
// gives nullopt on timeout, on end of output or a read error, or when there is no stdout pipe. A
// trailing part without a newline stays in pending_.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (stdout_fd_ >= 0) {
    if (size_t newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // The remaining time is recomputed on every pass, so several partial reads still share the one
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    std::error_code ec;
    if (!platform::WaitReadable(stdout_fd_, uint32_t(left.count()), ec))
      return std::nullopt;
    char chunk[512];
    const std::optional<size_t> n = platform::ReadDescriptor(stdout_fd_, chunk, sizeof chunk, ec);
    if (!n || *n == 0)
      return std::nullopt; // the child closed its output
    pending_.append(chunk, *n);
  }
  return std::nullopt;
}

// Reaps the child without blocking. Once it has ended, this records the exit status (a death by
// signal counts as 128 plus the signal, so SIGTERM gives 143) and peak resident memory in KiB from
// ru_maxrss. It then clears pid_, so later calls return false at once.
bool ChildProcess::Running() {
  if (pid_ < 0)
    return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    peak_memory_kib_ = uint64_t(usage.ru_maxrss);
    pid_ = -1;
    return false;
  }
  return true;
}

// Polls Running every 5 ms until the child ends or the deadline passes; nullopt means it is still
// running, and it is left running.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (Running()) {
    if (Clock::now() >= end)
      return std::nullopt;
    std::this_thread::sleep_for(5ms); // polling the child's state, not waiting out a guess
  }
  return exit_status_;
}

// Running reaps a child that has ended and clears pid_, so kill is sent only to a pid not yet
// reaped.
bool ChildProcess::Signal(int signal) {
  return Running() && kill(pid_, signal) == 0;
}

// Asks for an orderly end with SIGTERM and allows 5 s, then sends SIGKILL. After a SIGKILL,
// exit_status_ and the memory figure keep their earlier values. The stdout pipe is closed in every
// case, so calling Stop on a stopped child only does that.
void ChildProcess::Stop() {
  if (pid_ >= 0) {
    kill(pid_, SIGTERM);
    if (!Wait(5s)) {
      kill(pid_, SIGKILL);
      int status = 0;
      // Reaps the killed child so no zombie is left.
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

// Returns true as soon as condition holds. On timeout, or once the child has ended, it checks
// condition one last time, so a change the child made just before exiting still counts.
bool WaitWhileRunning(ChildProcess& child, std::chrono::milliseconds deadline,
                      const std::function<bool()>& condition) {
  const auto end = Clock::now() + deadline;
  while (!condition()) {
    if (Clock::now() >= end || !child.Running())
      return condition();
    std::this_thread::sleep_for(5ms); // polling files and logs that the child changes
  }
  return true;
}

std::optional<int> RunProgram(const std::vector<std::string>& argv,
                              std::chrono::milliseconds deadline) {
  // The child's stderr goes into a temporary folder that is removed on return, so its output is
  // not kept; the result is nullopt when the start fails or the deadline passes.
  TempFolder folder;
  ChildProcess child;
  if (!child.Start(argv, folder.path() / "stderr", false))
    return std::nullopt;
  return child.Wait(deadline);
}

// FaultServer ------------------------------------------------------------------------------------

std::optional<std::string> LoggedRequest::Header(std::string_view name) const {
  // Header names match without regard to case, and the first match wins; nullopt when the header
  // is absent.
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name))
      return value;
  return std::nullopt;
}

// Removes the request log and release file of a previous run, then starts the script with stdout
// piped. It waits up to 20 s for a first line of the form "PORT <n>"; on failure error_ holds the
// script's stderr.
bool FaultServer::Start(const fs::path& root) {
  Stop();
  const fs::path log = folder_.path() / "requests.log";
  std::error_code ignored;
  fs::remove(log, ignored);
  fs::remove(ReleaseFile(), ignored);
  if (!process_.Start({"/usr/bin/python3", OSTREL_FAULT_SERVER_SCRIPT, "--root", root.string(),
                       "--log", log.string(), "--release", ReleaseFile().string()},
                      folder_.path() / "stderr.log", true)) {
    error_ = "cannot start python3";
    return false;
  }
  std::optional<std::string> line = process_.ReadLine(20s);
  if (!line || !line->starts_with("PORT ")) {
    error_ = "no port reported: " + ReadFile(folder_.path() / "stderr.log");
    process_.Stop();
    return false;
  }
  // Example: "PORT 41234" gives 41234, the text after the five characters of "PORT ".
  port_ = uint16_t(std::stoi(line->substr(5)));
  return true;
}

void FaultServer::Stop() {
  process_.Stop();
  port_ = 0;
}

// Filters Requests(), which re-reads the whole log on every call; entries are moved out of that
// local copy.
std::vector<LoggedRequest> FaultServer::RequestsEndingWith(std::string_view suffix) const {
  std::vector<LoggedRequest> found;
  for (LoggedRequest& request : Requests())
    if (request.target.ends_with(suffix))
      found.push_back(std::move(request));
  return found;
}

// Writes, empty, the file that Start passed to the script as --release.
void FaultServer::ReleaseHolds() {
  WriteFile(ReleaseFile(), "");
}

fs::path FaultServer::ReleaseFile() const {
  return folder_.path() / "release";
}

std::string FaultServer::Url(std::string_view faults, std::string_view name) const {
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/";
  if (!faults.empty())
    url += "x/" + std::string(faults) + "/";
  return url + std::string(name);
}

std::u16string FaultServer::WideUrl(std::string_view faults, std::string_view name) const {
  return Widen(Url(faults, name));
}

// Parses the script's log with one request per line. Each line has tab-separated fields:
// connection number, method, target and version, then any number of "Name: value" headers. Lines
// with fewer than four fields are skipped, and so are header fields without ": ".
std::vector<LoggedRequest> FaultServer::Requests() const {
  std::vector<LoggedRequest> requests;
  std::istringstream lines(ReadFile(folder_.path() / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');)
      fields.push_back(field);
    if (fields.size() < 4)
      continue;
    LoggedRequest request;
    request.connection = std::stoi(fields[0]);
    request.method = fields[1];
    request.target = fields[2];
    request.version = fields[3];
    for (size_t i = 4; i < fields.size(); ++i) {
      size_t colon = fields[i].find(": ");
      if (colon != std::string::npos)
        request.headers.emplace_back(fields[i].substr(0, colon), fields[i].substr(colon + 2));
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

// NginxServer ------------------------------------------------------------------------------------

bool NginxServer::Start(const fs::path& root, std::optional<Tls> tls) {
  // Stops any running instance once, before the attempts.
  Stop();
  // The free port can be taken between our probe and nginx's bind; try a few.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (TryStart(root, tls))
      return true;
  return false;
}

// Writes a config that keeps nginx in the foreground as one process, with its pid file, logs and
// temp files inside folder_. It then starts nginx and waits for the pid file.
bool NginxServer::TryStart(const fs::path& root, const std::optional<Tls>& tls) {
  const fs::path dir = folder_.path();
  std::error_code ignored;
  // The old logs are removed so that AccessLog, and the error text of a failed start, see only
  // this instance.
  fs::remove_all(dir / "logs", ignored);
  fs::create_directories(dir / "logs");
  fs::create_directories(dir / "tmp");
  port_ = FreePort();
  tls_ = tls.has_value();
  std::ostringstream conf;
  // The log format puts four numbers first and four quoted fields after them, the layout AccessLog
  // parses. With daemon off and master_process off, the started process is the one serving, so
  // ChildProcess can wait for it and stop it.
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << (dir / "nginx.pid").string() << ";\n"
       << "error_log " << (dir / "logs/error.log").string() << " info;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  log_format ostrel '$connection $connection_requests $status $body_bytes_sent "
          "\"$request\" \"$http_range\" \"$http_if_range\" \"$http_user_agent\"';\n"
       << "  access_log " << (dir / "logs/access.log").string() << " ostrel;\n"
       << "  client_body_temp_path " << (dir / "tmp").string() << ";\n"
       << "  proxy_temp_path " << (dir / "tmp").string() << ";\n"
       << "  fastcgi_temp_path " << (dir / "tmp").string() << ";\n"
       << "  uwsgi_temp_path " << (dir / "tmp").string() << ";\n"
       << "  scgi_temp_path " << (dir / "tmp").string() << ";\n"
       << "  default_type application/octet-stream;\n"
       << "  keepalive_timeout 60s;\n";
  // Rate limits are written only when one was set; limit_rate_after lets the first bytes of a
  // response go at full speed.
  if (limit_rate_ > 0)
    conf << "  limit_rate_after " << limit_rate_after_ << ";\n"
         << "  limit_rate " << limit_rate_ << ";\n";
  conf << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << (tls_ ? " ssl" : "") << ";\n";
  if (tls_)
    conf << "    ssl_certificate " << tls->certificate.string() << ";\n"
         << "    ssl_certificate_key " << tls->key.string() << ";\n";
  conf << "    root " << root.string() << ";\n"
       << "  }\n"
       << "}\n";
  WriteFile(dir / "nginx.conf", conf.str());
  // A leftover pid file would end the wait below at once, so it is removed before the start.
  fs::remove(dir / "nginx.pid", ignored);
  if (!process_.Start({"/usr/sbin/nginx", "-p", dir.string(), "-e",
                       (dir / "logs/error.log").string(), "-c", (dir / "nginx.conf").string()},
                      dir / "stderr.log", false)) {
    error_ = "cannot start nginx";
    return false;
  }
  // nginx writes its pid file after it has opened its listening socket.
  const auto end = Clock::now() + 20s;
  // Each pass first checks whether nginx has ended, for example after failing to bind, so the
  // attempt ends at once and Start can try a new port.
  while (Clock::now() < end) {
    if (!process_.Running()) {
      error_ = "nginx ended: " + ReadFile(dir / "logs/error.log") + ReadFile(dir / "stderr.log");
      return false;
    }
    if (fs::exists(dir / "nginx.pid") && fs::file_size(dir / "nginx.pid", ignored) > 0)
      return true;
    std::this_thread::sleep_for(5ms); // polling for the pid file
  }
  error_ = "nginx did not start in time";
  // The instance that never became ready is killed, so the next attempt starts clean.
  process_.Stop();
  return false;
}

void NginxServer::Stop() {
  process_.Stop();
  port_ = 0;
}

std::string NginxServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" +
         std::string(path);
}

std::u16string NginxServer::WideUrl(std::string_view path) const {
  return Widen(Url(path));
}

// Reads the four numbers by stream extraction, then each pair of quotes in order. A line whose
// numbers fail to parse, or that has other than four quoted fields, is skipped.
std::vector<AccessLogEntry> NginxServer::AccessLog() const {
  std::vector<AccessLogEntry> entries;
  std::istringstream lines(ReadFile(folder_.path() / "logs/access.log"));
  for (std::string line; std::getline(lines, line);) {
    AccessLogEntry entry;
    std::istringstream numbers(line);
    numbers >> entry.connection >> entry.connection_requests >> entry.status >> entry.body_bytes;
    std::vector<std::string> quoted;
    for (size_t open = line.find('"'); open != std::string::npos;) {
      size_t close = line.find('"', open + 1);
      if (close == std::string::npos)
        break;
      quoted.push_back(line.substr(open + 1, close - open - 1));
      open = line.find('"', close + 1);
    }
    if (!numbers || quoted.size() != 4)
      continue;
    entry.request = quoted[0];
    entry.range = quoted[1];
    entry.if_range = quoted[2];
    entry.user_agent = quoted[3];
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Polls every 5 ms, re-reading and re-parsing the whole log each time, until at least count
// entries parse.
bool NginxServer::WaitForAccessLog(size_t count, std::chrono::milliseconds deadline) const {
  const auto end = Clock::now() + deadline;
  while (AccessLog().size() < count) {
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(5ms); // polling the log file
  }
  return true;
}

// Example: request "GET /sets/1/a.bin HTTP/1.1" gives /sets/1/a.bin, and an empty request gives an
// empty path; from skips entries already seen.
std::vector<std::string> RequestPaths(const std::vector<AccessLogEntry>& log, size_t from) {
  std::vector<std::string> paths;
  for (size_t i = from; i < log.size(); ++i) {
    std::istringstream request(log[i].request);
    std::string method, path;
    request >> method >> path;
    paths.push_back(path);
  }
  return paths;
}

bool MakeSelfSignedCertificate(const fs::path& folder, NginxServer::Tls& out) {
  out.certificate = folder / "server.crt";
  out.key = folder / "server.key";
  std::optional<int> status =
      RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                  "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                  out.key.string(), "-out", out.certificate.string()},
                 60s);
  return status == 0 && fs::exists(out.certificate) && fs::exists(out.key);
}

// PatchProgramTest -------------------------------------------------------------------------------

fs::path ProgramWithPublisherKeys(const fs::path& program, const fs::path& folder,
                                  const std::string& keys_text) {
  // Builds a copy of program with a resources zip appended that also holds publisher.keys. It
  // copies the stock archive, adds the keys file with zip -j so no folder goes into the stored
  // name, and appends the whole archive to the copied binary. The original program is not changed.
  fs::create_directories(folder);
  const fs::path archive = folder / "resources.zip";
  fs::copy_file(OSTREL_RESOURCES_ZIP, archive, fs::copy_options::overwrite_existing);
  WriteFile(folder / "publisher.keys", keys_text);
  // EXPECT rather than ASSERT, as the function returns a value; a failed zip still returns the
  // path, with the test marked as failed.
  EXPECT_EQ(RunProgram({"/usr/bin/zip", "-q", "-j", archive.string(),
                        (folder / "publisher.keys").string()},
                       30s),
            0);
  const fs::path keyed = folder / program.filename();
  fs::copy_file(program, keyed, fs::copy_options::overwrite_existing);
  std::ofstream out(keyed, std::ios::binary | std::ios::app);
  out << ReadFile(archive);
  EXPECT_TRUE(out.flush()) << keyed;
  return keyed;
}

const std::string PatchProgramTest::kPatchProgram = OSTREL_PATCH_PROGRAM;
const std::string PatchProgramTest::kPublishProgram = OSTREL_PUBLISH_PROGRAM;

void PatchProgramTest::SetUp() {
  // The single-instance lock lives in XDG_RUNTIME_DIR: each test gets its own.
  setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  launcher_ = install_.path() / "home" / "launcher";
  fs::create_directories(launcher_);
}

// Packs game_ into site_/sets/<version> with the publish program's crclist command; a non-zero
// status fails the test and returns.
void PatchProgramTest::PublishGame(const std::string& version) {
  // A big set takes a while to pack under the sanitizers.
  ASSERT_EQ(RunProgram({kPublishProgram, "crclist", game_.path().string(),
                        (site_.path() / "sets").string(), version},
                       300s),
            0);
}

void PatchProgramTest::PublishGame(const std::map<std::string, std::string>& files,
                                   const std::string& version) {
  for (const auto& [name, content] : files)
    WriteFile(game_.path() / name, content);
  PublishGame(version);
}

// Packs into a staging folder, then copies that version's set over site_/sets/<version>,
// overwriting existing files, so an already published set takes the new files.
void PatchProgramTest::RepublishGame(const std::map<std::string, std::string>& files,
                                     const std::string& version) {
  for (const auto& [name, content] : files)
    WriteFile(game_.path() / name, content);
  const fs::path staging = work_.path() / "staging";
  // Output from an earlier call is removed first, so only this run's files are copied.
  fs::remove_all(staging);
  ASSERT_EQ(
      RunProgram({kPublishProgram, "crclist", game_.path().string(), staging.string(), version}),
      0);
  fs::copy(staging / version, site_.path() / "sets" / version,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void PatchProgramTest::WriteRemoteConfig(const std::string& sets_url, const std::string& version,
                                         const std::string& save_dir,
                                         const std::string& attributes) {
  // Example: save_dir "game", no attributes, URL U and version "2" give <config save_dir='game'>
  // containing <foreground_patch crcpatch_url='U' crcversion='2'/>.
  WriteFile(site_.path() / "config.xml",
            "<?xml version='1.0' encoding='UTF-8'?>\n<config save_dir='" + save_dir + "'" +
                (attributes.empty() ? "" : " " + attributes) +
                ">\n  <foreground_patch crcpatch_url='" + sets_url + "' crcversion='" + version +
                "'/>\n</config>\n");
}

void PatchProgramTest::WriteSettings(const std::string& remote_url, const fs::path& file) {
  WriteFile(launcher_ / file, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                              "<url localConfigPath=\"torrent.config.xml\" remoteConfigPath=\"" +
                                  remote_url + "\" languagePath=\"Ostrel.locale.xml\"/>\n");
}

void PatchProgramTest::ServeWithNginx(const std::string& save_dir) {
  ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
  WriteRemoteConfig(nginx_.Url("sets"), "1", save_dir);
  WriteSettings(nginx_.Url("config.xml"));
}

// Counts runs from 1, so each run's stderr is kept in its own file: run1.err, run2.err and so on.
fs::path PatchProgramTest::NextErrorFile() {
  return work_.path() / ("run" + std::to_string(++runs_) + ".err");
}

bool PatchProgramTest::StartPatch(ChildProcess& child, const fs::path& err,
                                  std::vector<std::string> args) {
  // Prepends the program and --dir with the launcher folder; the keyed copy runs only if
  // UsePublisherKeys was called before this.
  args.insert(args.begin(), {patch_program_, "--dir", launcher_.string()});
  return child.Start(args, err, false);
}

PatchProgramTest::Outcome PatchProgramTest::Patch(std::vector<std::string> args,
                                                  std::chrono::milliseconds deadline) {
  args.insert(args.begin(), {patch_program_, "--dir", launcher_.string()});
  return Run(args, deadline);
}

void PatchProgramTest::UsePublisherKeys(const std::string& keys_text) {
  patch_program_ = ProgramWithPublisherKeys(kPatchProgram, work_.path() / "keyed", keys_text);
}

// A failed start or a timeout marks the test as failed but still returns, with status -1 standing
// for no status. The output is the child's stderr file, read even after a timeout.
PatchProgramTest::Outcome PatchProgramTest::Run(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds deadline) {
  const fs::path err = NextErrorFile();
  ChildProcess child;
  Outcome outcome;
  if (!child.Start(argv, err, false)) {
    ADD_FAILURE() << "cannot start " << argv.front();
    return outcome;
  }
  const std::optional<int> status = child.Wait(deadline);
  if (!status)
    ADD_FAILURE() << argv.front() << " did not end";
  outcome.status = status.value_or(-1);
  outcome.output = ReadFile(err);
  outcome.peak_memory_kib = child.peak_memory_kib();
  return outcome;
}

// Returns the access log entries after the first log_seen_, after waiting for at least at_least
// new ones; log_seen_ then covers all entries read. Example: log_seen_ 3 with 5 entries gives
// entries 4 and 5.
std::vector<AccessLogEntry> PatchProgramTest::NewLogEntries(size_t at_least) {
  EXPECT_TRUE(nginx_.WaitForAccessLog(log_seen_ + at_least));
  std::vector<AccessLogEntry> log = nginx_.AccessLog();
  // min keeps the start inside the log when it holds fewer entries than were seen, as after a
  // restart, since TryStart clears the logs.
  std::vector<AccessLogEntry> fresh(log.begin() + long(std::min(log_seen_, log.size())), log.end());
  log_seen_ = log.size();
  return fresh;
}

std::vector<std::string> PatchProgramTest::NewRequests(size_t at_least) {
  return RequestPaths(NewLogEntries(at_least));
}

// An ASSERT on a missing file stops the check at that file. Contents are compared with ==, so a
// difference prints only the name, not both contents.
void PatchProgramTest::ExpectInstalled(const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    ASSERT_TRUE(fs::exists(launcher_ / name)) << name;
    EXPECT_TRUE(ReadFile(launcher_ / name) == content) << name << " differs";
  }
}

} // namespace ostrel::test
