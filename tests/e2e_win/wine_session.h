// The Windows end-to-end harness: quillmar.exe from the Windows run-time folder, run under Wine
// on a private Xvfb, observed through X11.
//
// It builds on the shared harness, tests/harness/ (Xvfb, XClient, Process, TempDir). Wine's prefix lives in the
// build tree and is created on first use (tens of seconds); a test has it to itself while it runs
// (PrefixLock), because every program of a prefix shares one wineserver.
//
// Without a window manager Wine activates a window only when asked the way a window manager asks
// (ICCCM WM_TAKE_FOCUS), so key presses are preceded by such a request; they are then typed
// through the XTEST extension, as a keyboard would.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "platform/unique_fd.h"

namespace quillmar::e2e_win {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::Process;
using harness::TempDir;
using harness::Xvfb;

// The path a Windows program under Wine knows a Linux path by (Wine's drive Z: is "/").
std::string windows_path(const fs::path& linux_path);

// Wine's environment for one prefix: the prefix itself, no debug output, no offer to download
// Mono or Gecko, which nothing here needs, and no desktop menu entries or file types written for
// the programs it starts.
std::map<std::string, std::string> wine_environment(const fs::path& prefix, const Xvfb& session);

// Sole use of a prefix: every program of a prefix shares one wineserver, and ending one test's
// programs (stop_prefix) would end another's. Held from before the first program starts until
// after stop_prefix.
class PrefixLock {
 public:
  explicit PrefixLock(const fs::path& prefix);
  ~PrefixLock();
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;

 private:
  int fd_ = -1;
};

// The prefix of these tests, created once per build tree on first use. Needs the PrefixLock.
void ensure_prefix(const fs::path& prefix, const Xvfb& session);

// Ends everything that still runs in the prefix, waits until its wineserver has gone, and removes
// the folder of the server's socket and lock that Wine made for the prefix in /tmp
// (remove_server_folder): the next program of the prefix starts a server that makes it anew.
void stop_prefix(const fs::path& prefix);

// Removes the folder Wine made in /tmp for the server of `prefix`, named after the prefix's device
// and inode ("server-<device>-<inode>" in hex), and the folder holding it if nothing else is left
// in it; folders of other prefixes and of other users stay. Only once the prefix's server has ended.
void remove_server_folder(const fs::path& prefix);

// A copy of the Windows run-time folder in a temporary folder, with the fixture standing in for
// lan-server.exe, and the WebView2 loader the test asks for beside quillmar.exe.
class WindowsInstallation {
 public:
  enum class Loader {
    Sdk,      // the SDK's own, as staged: under Wine it finds no runtime
    Missing,  // no WebView2Loader.dll at all
    StandIn,  // the stand-in runtime of standin_webview2_loader.cpp
  };
  struct Options {
    Loader loader = Loader::Sdk;
    // The staged lan-server.exe stays in place of the fixture (which then leaves no marker).
    bool with_lan_server = false;
  };
  explicit WindowsInstallation(Options options);
  // Ends the programs of the prefix its environment was made for before its folder goes: the
  // server or one of Wine's own helpers could otherwise write into the folder while it is being
  // removed, and leave part of it behind.
  ~WindowsInstallation();
  WindowsInstallation(const WindowsInstallation&) = delete;
  WindowsInstallation& operator=(const WindowsInstallation&) = delete;

  const fs::path& root() const { return dir_.path; }
  fs::path folder() const { return dir_.path / "inst"; }
  fs::path launcher() const { return folder() / "quillmar.exe"; }
  fs::path server() const { return folder() / "lan-server.exe"; }
  fs::path home() const { return dir_.path / "home"; }
  // Written by the fixture server when it starts.
  fs::path marker() const { return dir_.path / "lan-server-started"; }
  // Where the stand-in for the desktop's URL opener records what it was asked to open.
  fs::path opened_file() const { return dir_.path / "opened.txt"; }
  // Where the stand-in runtime records the launcher's calls, one JSON object per line.
  fs::path runtime_record() const { return dir_.path / "webview2-calls.jsonl"; }

  // Wine's environment plus a private HOME, the fixtures' variables and a PATH whose xdg-open
  // (what Wine hands web addresses to) only records its argument.
  std::map<std::string, std::string> environment(const fs::path& prefix, const Xvfb& session,
                                                  const std::map<std::string, std::string>& extra = {}) const;

  std::unique_ptr<Process> start(const std::map<std::string, std::string>& env) const;
  // The server alone, as the launcher would start it: its standard input a pipe this installation
  // holds open (and never writes) for as long as it lives.
  std::unique_ptr<Process> start_server(const std::map<std::string, std::string>& env) const;
  std::string launcher_stderr() const;

 private:
  TempDir dir_;
  mutable std::optional<fs::path> prefix_;  // of the last environment() made
  mutable std::vector<platform::UniqueFd> server_inputs_;  // the write ends of start_server's pipes
};

// A test of quillmar.exe under Wine: its own display, and sole use of the build tree's prefix,
// which it leaves with nothing running in it.
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static const fs::path& prefix();
  const Xvfb& session() const { return *session_; }
  // Whether SetUp got as far as the display (and with it the prefix).
  bool has_session() const { return session_.has_value(); }
  harness::XClient& x() { return *x_; }

  // Waits until everything started in the prefix has ended: a server the launcher left running
  // among it.
  void wait_until_prefix_idle();

 private:
  std::optional<PrefixLock> prefix_lock_;
  std::optional<Xvfb> session_;
  std::optional<harness::XClient> x_;
};

// The file's content once it has any, or "" if it has none within `limit`.
std::string wait_for_content(const fs::path& file, std::chrono::milliseconds limit);

// The image of `size` x `size` pixels in an .ico file, as top-down ARGB pixels.
std::optional<std::vector<std::uint32_t>> ico_image_argb(const fs::path& ico, unsigned size);

}  // namespace quillmar::e2e_win
