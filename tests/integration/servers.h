// Test fixtures that run real servers on 127.0.0.1 as child processes: our fault-injecting HTTP
// server (fault_server.py) and nginx serving a folder. Each object owns its child process and
// its temporary folder; the destructor stops the process (SIGTERM, then SIGKILL) and removes the
// folder. A child also ends when the test process dies. Use from one thread.
// Also the fixture of the end-to-end tests that run ostrel-patch on a site made by
// ostrel-publish (PatchProgramTest).
#pragma once

// Its users also write and read the files these servers serve and log.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::test {

using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Bytes that differ from file to file (a seeded pattern, not compressible to nothing).
std::string PatternBytes(size_t size, uint32_t seed);
// The same kind of bytes written to a file piece by piece, for files too big to hold in memory;
// every MiB differs from the others. Creates the file's folders.
void WritePatternFile(const std::filesystem::path& path, uint64_t size, uint32_t seed);
// True when both files can be read and hold the same bytes (compared piece by piece).
bool SameFileContent(const std::filesystem::path& a, const std::filesystem::path& b);

// The text of a key in the locale file that the programs carry (plain texts, no entities).
std::string ShippedText(const std::string& key);
// The part of a format text before its first placeholder.
std::string FixedPart(const std::string& format);

// A child process, optionally with its standard output on a pipe. Standard error goes to a file.
class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file,
             bool pipe_stdout);
  // The next line of standard output (without its LF) if it comes before the deadline.
  std::optional<std::string> ReadLine(std::chrono::milliseconds deadline);
  // False once the process has ended (its exit status is then in exit_status()).
  bool Running();
  // Waits for the end; the exit status, or nullopt when it is still running at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds deadline);
  // Sends a signal (SIGINT, SIGTERM ...) to the running process; false when it has ended.
  bool Signal(int signal);
  // SIGTERM, up to 5 s for the end, then SIGKILL.
  void Stop();
  int exit_status() const { return exit_status_; }
  // The ended process's peak resident memory in KiB (the kernel's ru_maxrss); 0 until it has
  // ended.
  uint64_t peak_memory_kib() const { return peak_memory_kib_; }

private:
  int pid_ = -1;
  int stdout_fd_ = -1;
  int exit_status_ = -1;
  uint64_t peak_memory_kib_ = 0;
  std::string pending_;
};

// Polls condition until it holds or the deadline passes, or earlier when the child has ended;
// the condition's last value.
bool WaitWhileRunning(ChildProcess& child, std::chrono::milliseconds deadline,
                      const std::function<bool()>& condition);

// Runs a program to its end; its exit status, or nullopt on a start failure or time-out.
std::optional<int> RunProgram(const std::vector<std::string>& argv,
                              std::chrono::milliseconds deadline = 30s);

// One request as the fault server received it.
struct LoggedRequest {
  int connection = 0; // numbered from 1 per server in accept order
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of a header (name compared ignoring case), or nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

// tests/integration/fault_server.py serving a folder. Faults are chosen per request by the URL
// (see the script): Url("cut=100,times=1", "a.bin").
class FaultServer {
public:
  ~FaultServer() { Stop(); }
  // Starts the server on root; false (with error() saying why) when it does not report its port
  // within the deadline.
  bool Start(const std::filesystem::path& root);
  void Stop();
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }
  // http://127.0.0.1:<port>/<name>, or /x/<faults>/<name> when faults is not empty. name is put
  // in as it stands (the caller escapes it if needed).
  std::string Url(std::string_view faults, std::string_view name) const;
  std::u16string WideUrl(std::string_view faults, std::string_view name) const;
  // Every request received so far, in order.
  std::vector<LoggedRequest> Requests() const;
  // Those whose target ends in suffix.
  std::vector<LoggedRequest> RequestsEndingWith(std::string_view suffix) const;
  // Ends every transfer held by the "hold" fault, now and from now on: the server closes its
  // connection.
  void ReleaseHolds();

private:
  std::filesystem::path ReleaseFile() const;

  TempFolder folder_;
  ChildProcess process_;
  uint16_t port_ = 0;
  std::string error_;
};

// One line of the nginx access log.
struct AccessLogEntry {
  long connection = 0;          // nginx's connection serial number
  long connection_requests = 0; // requests made on that connection so far
  int status = 0;
  uint64_t body_bytes = 0;
  std::string request; // "GET /path HTTP/1.1"
  std::string range;   // "-" when the request had none
  std::string if_range;
  std::string user_agent;
};

// nginx on 127.0.0.1 serving a folder, unprivileged: its configuration, logs, pid file and
// temporary files live in its own temporary folder; it runs in the foreground as a single process.
class NginxServer {
public:
  struct Tls {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };
  ~NginxServer() { Stop(); }
  // Before Start: every reply sends its first after_bytes at full speed, the rest at
  // bytes_per_second (nginx's limit_rate_after and limit_rate), so a test can act in the middle
  // of a transfer on a fast machine.
  void LimitRate(uint64_t after_bytes, uint64_t bytes_per_second) {
    limit_rate_after_ = after_bytes;
    limit_rate_ = bytes_per_second;
  }
  // Serves root over HTTP, or over HTTPS when tls is given.
  bool Start(const std::filesystem::path& root, std::optional<Tls> tls = std::nullopt);
  void Stop();
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }
  // http(s)://127.0.0.1:<port>/<path>
  std::string Url(std::string_view path) const;
  std::u16string WideUrl(std::string_view path) const;
  std::vector<AccessLogEntry> AccessLog() const;
  // nginx logs a request after answering it: wait for count lines before reading the log.
  bool WaitForAccessLog(size_t count, std::chrono::milliseconds deadline = 10s) const;

private:
  bool TryStart(const std::filesystem::path& root, const std::optional<Tls>& tls);

  TempFolder folder_;
  ChildProcess process_;
  uint16_t port_ = 0;
  bool tls_ = false;
  uint64_t limit_rate_after_ = 0;
  uint64_t limit_rate_ = 0; // 0: no limit
  std::string error_;
};

// The paths of the requests logged from entry from on ("GET /a/b HTTP/1.1" gives "/a/b").
std::vector<std::string> RequestPaths(const std::vector<AccessLogEntry>& log, size_t from = 0);

// A self-signed certificate and key for 127.0.0.1 made with `openssl req`.
bool MakeSelfSignedCertificate(const std::filesystem::path& folder, NginxServer::Tls& out);

// The real programs end to end: a game folder published with ostrel-publish into a site, served
// by nginx (or by a fault server of the test's own), and ostrel-patch run on a launcher folder
// whose settings point at it. Every test has its own folders and its own folder for the
// single-instance lock, so tests that run at the same time never see each other.
class PatchProgramTest : public testing::Test {
protected:
  struct Outcome {
    int status = -1;
    std::string output; // standard error
    uint64_t peak_memory_kib = 0;
  };
  static const std::string kPatchProgram;
  static const std::string kPublishProgram;

  void SetUp() override;

  // Publishes the game folder as it stands as the file set of that version.
  void PublishGame(const std::string& version);
  // Writes files into the game folder, then publishes it.
  void PublishGame(const std::map<std::string, std::string>& files,
                   const std::string& version = "1");
  // Publishes files again under a version that is already on the site, as a publisher who
  // overwrites the files on the server would: the new list and files replace the old ones.
  void RepublishGame(const std::map<std::string, std::string>& files, const std::string& version);

  // The remote configuration: one file set at sets_url; save_dir is the game folder relative to
  // the launcher's folder; attributes are added to the root element as written.
  void WriteRemoteConfig(const std::string& sets_url, const std::string& version = "1",
                         const std::string& save_dir = "./", const std::string& attributes = "");
  // The launcher's settings file (by default the loose "Ostrel.url.xml" in its folder).
  void WriteSettings(const std::string& remote_url,
                     const std::filesystem::path& file = "Ostrel.url.xml");
  // nginx serving the site, with the launcher pointed at it.
  void ServeWithNginx(const std::string& save_dir = "./");

  // A fresh file for a run's standard error.
  std::filesystem::path NextErrorFile();
  // Starts ostrel-patch on the launcher's folder with args; false when it cannot be started.
  bool StartPatch(ChildProcess& child, const std::filesystem::path& err,
                  std::vector<std::string> args = {});
  // From now on ostrel-patch runs as a copy that carries keys_text as its trust root
  // ("publisher.keys" beside the shipped resources in its appended archive).
  void UsePublisherKeys(const std::string& keys_text);
  // Runs ostrel-patch on the launcher's folder to its end.
  Outcome Patch(std::vector<std::string> args = {}, std::chrono::milliseconds deadline = 120s);
  // Runs argv (a program and its arguments) to its end.
  Outcome Run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline = 120s);

  // nginx's log entries since the last call, once at least that many new ones are there.
  std::vector<AccessLogEntry> NewLogEntries(size_t at_least);
  // Their paths.
  std::vector<std::string> NewRequests(size_t at_least);

  // Every file is in the launcher's folder with that content.
  void ExpectInstalled(const std::map<std::string, std::string>& files);

  TempFolder runtime_, game_, site_, install_, work_;
  // Two levels below install_, so that names climbing out stay inside the test's folder.
  std::filesystem::path launcher_;
  NginxServer nginx_;
  size_t log_seen_ = 0;
  int runs_ = 0;
  std::string patch_program_ = kPatchProgram;
};

} // namespace ostrel::test
