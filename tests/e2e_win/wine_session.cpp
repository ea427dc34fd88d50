#include "wine_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "bitmaps.h"

namespace quillmar::e2e_win {
namespace {

constexpr const char* WINE = "/usr/bin/wine";
constexpr const char* WINESERVER = "/usr/bin/wineserver";

// Runs a Wine tool to its end; its output goes to files in `scratch`.
void run_wine_tool(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const fs::path& scratch, std::chrono::seconds limit) {
  Process tool(program, args, env, scratch, scratch / "tool.out", scratch / "tool.err");
  if (!tool.wait_for_exit(limit)) {
    throw std::runtime_error(program + " did not end: " + harness::read_file(scratch / "tool.err"));
  }
}

// Whether `path` is a folder of this user's own, not a link to one: only such a folder in /tmp is
// one that a Wine of ours made.
bool own_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

void copy_run_time_folder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace

std::string windows_path(const fs::path& linux_path) {
  std::string path = "Z:" + fs::absolute(linux_path).string();
  for (auto& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::map<std::string, std::string> wine_environment(const fs::path& prefix, const Xvfb& session) {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  env["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  env["LANG"] = "C.UTF-8";
  env["WINEPREFIX"] = prefix.string();
  env["WINEDEBUG"] = "-all";
  // No Mono or Gecko to offer, and no menu entries or file types written into HOME for the
  // programs the tests start.
  env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d";
  env["DISPLAY"] = session.display();
  env["DBUS_SESSION_BUS_ADDRESS"] = session.session_bus();
  env["HOME"] = (prefix.parent_path() / "wine-home").string();
  return env;
}

PrefixLock::PrefixLock(const fs::path& prefix) {
  fs::create_directories(prefix.parent_path());
  fd_ = ::open((prefix.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("cannot open the lock of the Wine prefix " + prefix.string());
  // Blocks while another test has the prefix; the CTest resource lock normally keeps that from
  // happening at all.
  if (::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot lock the Wine prefix " + prefix.string());
  }
}

PrefixLock::~PrefixLock() { ::close(fd_); }

void ensure_prefix(const fs::path& prefix, const Xvfb& session) {
  if (fs::exists(prefix / "system.reg")) return;
  auto env = wine_environment(prefix, session);
  fs::create_directories(env["HOME"]);
  TempDir scratch;
  run_wine_tool(WINE, {"wineboot", "--init"}, env, scratch.path, 300s);
  run_wine_tool(WINESERVER, {"-w"}, env, scratch.path, 120s);
  if (!fs::exists(prefix / "system.reg")) {
    throw std::runtime_error("wineboot did not create the prefix: " + harness::read_file(scratch.path / "tool.err"));
  }
}

void stop_prefix(const fs::path& prefix) {
  // Only WINEPREFIX matters to wineserver.
  auto env = harness::minimal_environment();
  env["WINEPREFIX"] = prefix.string();
  TempDir scratch;
  run_wine_tool(WINESERVER, {"-k"}, env, scratch.path, 60s);
  run_wine_tool(WINESERVER, {"-w"}, env, scratch.path, 60s);
  remove_server_folder(prefix);
}

void remove_server_folder(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) return;
  // Wine's own name for the prefix's folder.
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // Upstream Wine keeps it in /tmp/.wine-<uid>, Debian's in a /tmp/wine-XXXXXX of its own (named
  // in the prefix's file "wineserver"). Neither program of ours passes TMPDIR to Wine (the
  // environments above are made from nothing), so both are in /tmp.
  const fs::path root = "/tmp";
  std::set<fs::path> holders{root / (".wine-" + std::to_string(::getuid()))};
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("wine-")) holders.insert(it->path());
  }
  for (const auto& holder : holders) {
    if (!own_folder(holder) || !own_folder(holder / name)) continue;
    fs::remove_all(holder / name, error);
    // The holder goes too once nothing else is in it; another prefix's folder keeps it.
    fs::remove(holder, error);
  }
}

WindowsInstallation::WindowsInstallation(Options options) {
  copy_run_time_folder(QUILLMAR_WINDOWS_STAGE, folder());
  if (!options.with_lan_server) {
    fs::copy_file(fs::path(QUILLMAR_WINDOWS_FIXTURES) / "lan-server.exe", server(),
                  fs::copy_options::overwrite_existing);
  }
  if (options.loader == Loader::Missing) fs::remove(folder() / "WebView2Loader.dll");
  if (options.loader == Loader::StandIn) {
    fs::copy_file(fs::path(QUILLMAR_WINDOWS_FIXTURES) / "WebView2Loader.dll", folder() / "WebView2Loader.dll",
                  fs::copy_options::overwrite_existing);
  }
  fs::create_directories(home());

  // The desktop's URL opener, as Wine's web browser shim finds it on PATH.
  fs::create_directories(root() / "bin");
  const fs::path opener = root() / "bin" / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened_file().string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
}

WindowsInstallation::~WindowsInstallation() {
  if (!prefix_) return;
  try {
    stop_prefix(*prefix_);
  } catch (const std::exception&) {
    // The fixture's own stop of the prefix reports it; the folder goes all the same.
  }
}

std::map<std::string, std::string> WindowsInstallation::environment(
    const fs::path& prefix, const Xvfb& session, const std::map<std::string, std::string>& extra) const {
  prefix_ = prefix;
  auto env = wine_environment(prefix, session);
  env["HOME"] = home().string();
  env["PATH"] = (root() / "bin").string() + ":" + env["PATH"];
  env["FIXTURE_MARKER"] = windows_path(marker());
  env["FIXTURE_WEBVIEW2_RECORD"] = windows_path(runtime_record());
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

std::unique_ptr<Process> WindowsInstallation::start(const std::map<std::string, std::string>& env) const {
  return std::make_unique<Process>(WINE, std::vector<std::string>{launcher().string()}, env, folder(),
                                   root() / "launcher.out", root() / "launcher.err");
}

std::unique_ptr<Process> WindowsInstallation::start_server(const std::map<std::string, std::string>& env) const {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  platform::UniqueFd read_end(fds[0]);
  server_inputs_.emplace_back(fds[1]);
  harness::Command command{WINE, {server().string()}, env, folder() / "_up_",
                           harness::Output::file(root() / "server.out"), harness::Output::file(root() / "server.err")};
  command.in = read_end.get();
  return std::make_unique<Process>(command);
}

std::string WindowsInstallation::launcher_stderr() const { return harness::read_file(root() / "launcher.err"); }

std::string wait_for_content(const fs::path& file, std::chrono::milliseconds limit) {
  std::string content;
  harness::poll_until(limit, [&] { return !(content = harness::read_file(file)).empty(); });
  return content;
}

std::optional<std::vector<std::uint32_t>> ico_image_argb(const fs::path& ico, unsigned size) {
  auto image = pe::read_ico_image_file(ico.string(), size);
  if (!image || image->bits_per_pixel != 32) return std::nullopt;
  return std::move(image->argb);
}

const fs::path& WineTest::prefix() {
  static const fs::path path = QUILLMAR_WINE_PREFIX;
  return path;
}

void WineTest::SetUp() {
  prefix_lock_.emplace(prefix());
  session_.emplace();
  ensure_prefix(prefix(), *session_);
  x_.emplace(session_->display());
}

void WineTest::TearDown() {
  x_.reset();
  if (session_) stop_prefix(prefix());
  session_.reset();
  harness::kill_orphans();
  prefix_lock_.reset();
}

void WineTest::wait_until_prefix_idle() {
  TempDir scratch;
  Process wait(WINESERVER, {"-w"}, wine_environment(prefix(), session()), scratch.path, scratch.path / "out",
               scratch.path / "err");
  ASSERT_TRUE(wait.wait_for_exit(120s).has_value()) << "the prefix did not become idle";
}

}  // namespace quillmar::e2e_win
