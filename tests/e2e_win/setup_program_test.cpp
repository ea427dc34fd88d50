// The setup program (Quillmar_<version>_x64-setup.exe) under Wine: a silent per-user installation
// of the run-time folder with its shortcut and uninstall entry, the installed launcher, a silent
// uninstallation that leaves nothing behind, and the WebView2 Runtime step.
//
// Wine has no WebView2 Runtime, and these tests reach no network: the machine has none, and Wine's
// web requests go to a proxy address where nothing listens. So wherever the setup program tries
// to download the runtime, the download fails, and its exit status says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "wine_session.h"

namespace quillmar::e2e_win {
namespace {

// The setup program's exit status when Quillmar is installed but the runtime could not be.
constexpr int RUNTIME_MISSING = 3;
// webview2-runtime-setup.exe's exit statuses (windows/installer/webview2_runtime_setup.cpp).
constexpr int DOWNLOAD_FAILED = 2;
constexpr int NOT_SIGNED_BY_MICROSOFT = 3;
constexpr int COULD_NOT_START = 4;

const std::string UNINSTALL_KEY = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.qe.quillmar)";
const std::string RUNTIME_CLIENT = R"(Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";
const std::string MACHINE_RUNTIME_KEY = R"(HKLM\SOFTWARE\WOW6432Node\)" + RUNTIME_CLIENT;
const std::string USER_RUNTIME_KEY = R"(HKCU\Software\)" + RUNTIME_CLIENT;
const std::string NO_RUNTIME_FAILURE = "Failed to setup app: could not find the WebView2 Runtime\n";

std::string registry_file_key(const std::string& key) {
  if (key.starts_with("HKCU\\")) return "HKEY_CURRENT_USER\\" + key.substr(5);
  return "HKEY_LOCAL_MACHINE\\" + key.substr(5);
}

// Every file below `root`, as paths relative to it.
std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root));
  }
  std::sort(files.begin(), files.end());
  return files;
}

class SetupProgram : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    // What an earlier, failed run may have left: this program's installation and a runtime
    // registration, in one start of the registry editor.
    fs::remove_all(install_folder());
    fs::remove(shortcut());
    const fs::path reg = scratch_.path / "clean.reg";
    std::ofstream(reg) << "REGEDIT4\n\n[-" << registry_file_key(UNINSTALL_KEY) << "]\n[-"
                       << registry_file_key(MACHINE_RUNTIME_KEY) << "]\n[-" << registry_file_key(USER_RUNTIME_KEY)
                       << "]\n";
    ASSERT_EQ(run("regedit", {"/S", windows_path(reg)}), 0);
  }

  std::map<std::string, std::string> environment() const {
    auto env = wine_environment(prefix(), session());
    env["http_proxy"] = env["https_proxy"] = "http://127.0.0.1:9";
    return env;
  }

  // Runs a program under Wine to its end; its exit status, or -1 if it did not end.
  int run(const std::string& program, const std::vector<std::string>& args, std::chrono::seconds limit = 120s) {
    std::vector<std::string> command{program};
    command.insert(command.end(), args.begin(), args.end());
    Process process("/usr/bin/wine", command, environment(), scratch_.path, scratch_.path / "run.out",
                    scratch_.path / "run.err");
    const auto status = process.wait_for_exit(limit);
    if (!status.has_value() || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
  }

  int install() { return run(QUILLMAR_SETUP_PROGRAM, {"/S"}); }

  // The uninstaller hands over to a copy of itself in the temporary folder and ends; the copy
  // has done its work once everything in the prefix has ended.
  void uninstall() {
    ASSERT_EQ(run((install_folder() / "uninstall.exe").string(), {"/S"}), 0);
    wait_until_prefix_idle();
  }

  // The values of a registry key as one `reg query` shows them, by name; nothing if the key is
  // absent. Read in one start of the registry tool: every start of a Wine program is one more
  // chance for a busy machine to fail it, and a failed read says what the tool printed.
  std::optional<std::map<std::string, std::string>> registry_values(const std::string& key) {
    const int status = run("reg", {"query", key});
    if (status != 0) {
      ADD_FAILURE() << "reg query " << key << " ended with " << status << "; it printed:\n"
                    << harness::read_file(scratch_.path / "run.out") << harness::read_file(scratch_.path / "run.err");
      return std::nullopt;
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(harness::read_file(scratch_.path / "run.out"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "    NAME    TYPE    VALUE"
      if (!line.starts_with("    ")) continue;
      const auto name_end = line.find("    ", 4);
      if (name_end == std::string::npos) continue;
      const auto type_end = line.find("    ", name_end + 4);
      values[line.substr(4, name_end - 4)] = type_end == std::string::npos ? "" : line.substr(type_end + 4);
    }
    return values;
  }
  bool registry_key_exists(const std::string& key) { return run("reg", {"query", key}) == 0; }
  void add_registry_value(const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_EQ(run("reg", {"add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"}), 0);
  }

  static fs::path user_folder() {
    const passwd* user = ::getpwuid(::getuid());
    return prefix() / "drive_c" / "users" / (user != nullptr ? user->pw_name : "root");
  }
  static fs::path install_folder() { return user_folder() / "AppData" / "Local" / "Programs" / "Quillmar"; }
  static fs::path shortcut() {
    return user_folder() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
           "Quillmar.lnk";
  }
  std::string windows_install_folder() {
    return "C:\\users\\" + user_folder().filename().string() + "\\AppData\\Local\\Programs\\Quillmar";
  }

  TempDir scratch_;
};

TEST_F(SetupProgram, InstallsWithoutTheRuntimeStartsTheLauncherAndUninstallsLeavingNothing) {
  ASSERT_EQ(install(), RUNTIME_MISSING) << "the runtime's download did not fail as reported";

  // The run-time folder, file for file, and the uninstaller.
  ASSERT_TRUE(fs::is_directory(install_folder()));
  auto expected = files_below(QUILLMAR_WINDOWS_STAGE);
  expected.push_back("uninstall.exe");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_below(install_folder()), expected);
  for (const auto& file : files_below(QUILLMAR_WINDOWS_STAGE)) {
    EXPECT_EQ(harness::read_file(install_folder() / file), harness::read_file(fs::path(QUILLMAR_WINDOWS_STAGE) / file))
        << file;
  }

  // The shortcut names the installed launcher (Wine keeps the target path as text in the link).
  ASSERT_TRUE(fs::exists(shortcut()));
  EXPECT_THAT(harness::read_file(shortcut()), ::testing::HasSubstr(windows_install_folder() + "\\quillmar.exe"));

  const std::string folder = windows_install_folder();
  const auto entry = registry_values(UNINSTALL_KEY);
  ASSERT_TRUE(entry.has_value());
  const std::map<std::string, std::string> expected_entry{
      {"DisplayName", "Quillmar"},
      {"DisplayVersion", "2.0.0"},
      {"DisplayIcon", folder + "\\quillmar.exe,0"},
      {"UninstallString", "\"" + folder + "\\uninstall.exe\""},
      {"QuietUninstallString", "\"" + folder + "\\uninstall.exe\" /S"},
      {"InstallLocation", folder},
  };
  for (const auto& [name, value] : expected_entry) {
    const auto found = entry->find(name);
    EXPECT_TRUE(found != entry->end() && found->second == value)
        << name << ": expected " << value << ", the entry holds " << ::testing::PrintToString(*entry);
  }

  {
    // The installed launcher finds no runtime: the missing-runtime dialog, and start-up ends
    // when it is closed.
    Process launcher("/usr/bin/wine", {(install_folder() / "quillmar.exe").string()}, environment(), install_folder(),
                     scratch_.path / "launcher.out", scratch_.path / "launcher.err");
    auto dialog = x().wait_for_window("Error", 120s);
    ASSERT_TRUE(dialog.has_value()) << "no \"Error\" dialog; stderr: " << harness::read_file(scratch_.path / "launcher.err");
    ASSERT_TRUE(x().activate(dialog->id, 10s)) << "the dialog did not take the keyboard focus";
    x().press_keys("Escape");
    const auto status = launcher.wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << "quillmar.exe did not end after the dialog closed";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(harness::read_file(scratch_.path / "launcher.err"), NO_RUNTIME_FAILURE);
  }
  wait_until_prefix_idle();

  uninstall();
  EXPECT_FALSE(fs::exists(install_folder())) << "left: " << ::testing::PrintToString(files_below(install_folder()));
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY));
}

// With its window: the runtime can't be downloaded, the user answers No to finishing without it,
// and nothing is installed.
TEST_F(SetupProgram, CancelledAtTheMissingRuntimeItInstallsNothing) {
  // The window's title is the caption with the page's subcaption, the question's the caption.
  const std::string caption = "Quillmar Setup";
  auto wait_for_new_window = [&](std::optional<unsigned long> besides) {
    std::optional<harness::XWindowInfo> found;
    harness::poll_until(120s, [&] {
      for (const auto& window : x().top_level_windows()) {
        if (window.title.starts_with(caption) && window.mapped && window.id != besides) found = window;
      }
      return found.has_value();
    });
    return found;
  };
  Process setup("/usr/bin/wine", {QUILLMAR_SETUP_PROGRAM}, environment(), scratch_.path, scratch_.path / "setup.out",
                scratch_.path / "setup.err");
  auto page = wait_for_new_window(std::nullopt);
  ASSERT_TRUE(page.has_value()) << "no setup window";
  ASSERT_TRUE(x().activate(page->id, 10s));
  x().press_keys("Return");  // Install: the folder page's default button

  auto question = wait_for_new_window(page->id);
  ASSERT_TRUE(question.has_value()) << "the setup program asked nothing";
  fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
  x().save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / "windows-setup-runtime-question.png");
  ASSERT_TRUE(x().activate(question->id, 10s));
  x().press_keys("n");

  // The page reports the cancelled installation; its Cancel button, the default now, ends the
  // setup program.
  ASSERT_TRUE(harness::poll_until(30s, [&] { return !x().exists(question->id); })) << "the question stayed";
  x().save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / "windows-setup-cancelled.png");
  ASSERT_TRUE(x().activate(page->id, 10s));
  x().press_keys("Return");
  const auto status = setup.wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the setup program did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  wait_until_prefix_idle();
  EXPECT_FALSE(fs::exists(install_folder()));
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY));
}

struct Registration {
  const char* name;
  const std::string* key;
  const char* version;
  int status;  // the setup program's: 0 when it found the runtime, without downloading
};

void PrintTo(const Registration& registration, std::ostream* out) { *out << registration.name; }

class RuntimeRegistration : public SetupProgram, public ::testing::WithParamInterface<Registration> {};

TEST_P(RuntimeRegistration, DecidesWhetherTheRuntimeIsDownloaded) {
  add_registry_value(*GetParam().key, "pv", GetParam().version);
  EXPECT_EQ(install(), GetParam().status);
  ASSERT_TRUE(fs::exists(install_folder() / "quillmar.exe")) << "the setup program did not install";
  uninstall();
  EXPECT_FALSE(fs::exists(install_folder()));
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, RuntimeRegistration,
    ::testing::Values(Registration{"MachineWide", &MACHINE_RUNTIME_KEY, "120.0.2210.91", 0},
                      Registration{"PerUser", &USER_RUNTIME_KEY, "120.0.2210.91", 0},
                      Registration{"PerUserVersionZeroMeansNone", &USER_RUNTIME_KEY, "0.0.0.0", RUNTIME_MISSING},
                      Registration{"MachineWideEmptyMeansNone", &MACHINE_RUNTIME_KEY, "", RUNTIME_MISSING}),
    [](const auto& info) { return std::string(info.param.name); });

// The runtime step's helper, given downloads from file addresses: the fixture lan-server.exe,
// which leaves a marker when it runs, unsigned and signed by someone other than Microsoft; and
// the SDK's WebView2Loader.dll, which Microsoft signed (a library, so it can't be started).
class RuntimeHelper : public SetupProgram {
 protected:
  int run_helper(const std::string& address) {
    auto env = environment();
    env["FIXTURE_MARKER"] = windows_path(marker());
    Process helper("/usr/bin/wine", {QUILLMAR_RUNTIME_SETUP, address, windows_path(download())}, env, scratch_.path,
                   scratch_.path / "helper.out", scratch_.path / "helper.err");
    const auto status = helper.wait_for_exit(120s);
    wait_until_prefix_idle();
    return status.has_value() && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  // A copy of `program` with an Authenticode signature by a self-signed certificate whose
  // subject is `subject` ("/CN=.../O=..."). Wine takes such a signature as trusted (Windows
  // would not), which lets the signer's name alone decide here.
  fs::path signed_copy(const fs::path& program, const std::string& subject) {
    const fs::path key = scratch_.path / "key.pem", certificate = scratch_.path / "certificate.pem";
    const fs::path copy = scratch_.path / ("signed-" + std::to_string(++copies_) + "-" + program.filename().string());
    run_tool("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", key.string(),
                                  "-out", certificate.string(), "-subj", subject, "-addext",
                                  "extendedKeyUsage=codeSigning"});
    run_tool("/usr/bin/osslsigncode", {"sign", "-certs", certificate.string(), "-key", key.string(), "-in",
                                       program.string(), "-out", copy.string()});
    return copy;
  }

  static std::string file_address(const fs::path& file) {
    std::string address = "file:///" + windows_path(file);
    for (auto& c : address) {
      if (c == '\\') c = '/';
    }
    return address;
  }

  fs::path download() const { return scratch_.path / "download"; }
  fs::path downloaded() const { return download() / "MicrosoftEdgeWebview2Setup.exe"; }
  fs::path marker() const { return scratch_.path / "ran"; }

 private:
  int copies_ = 0;
  void run_tool(const std::string& tool, const std::vector<std::string>& args) {
    auto ran = harness::run_to_end({tool, args, harness::minimal_environment(), scratch_.path}, 60s);
    ASSERT_TRUE(ran.ok()) << tool << ": " << ran.error().message;
  }
};

TEST_F(RuntimeHelper, RunsOnlyWhatMicrosoftSigned) {
  fs::create_directories(download());
  const fs::path fixture = fs::path(QUILLMAR_WINDOWS_FIXTURES) / "lan-server.exe";
  const fs::path microsofts = fs::path(QUILLMAR_WINDOWS_STAGE) / "WebView2Loader.dll";
  struct Case {
    const char* what;
    fs::path file;
    int status;
  };
  const Case cases[] = {
      {"unsigned", fixture, NOT_SIGNED_BY_MICROSOFT},
      {"signed by someone else", signed_copy(fixture, "/CN=Someone Else/O=Someone Else"), NOT_SIGNED_BY_MICROSOFT},
      {"signed in Microsoft's name only", signed_copy(fixture, "/CN=Microsoft Corporation/O=Someone Else"),
       NOT_SIGNED_BY_MICROSOFT},
      {"signed by Microsoft's organization only", signed_copy(fixture, "/CN=Someone Else/O=Microsoft Corporation"),
       NOT_SIGNED_BY_MICROSOFT},
      // Past the check, it is started: a library can't be.
      {"signed by Microsoft", microsofts, COULD_NOT_START},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(marker());
    EXPECT_EQ(run_helper(file_address(c.file)), c.status);
    // The download itself arrived: a refusal is the signature check's.
    EXPECT_EQ(harness::read_file(downloaded()), harness::read_file(c.file));
    EXPECT_FALSE(fs::exists(marker())) << "the download was run";
  }
}

TEST_F(RuntimeHelper, ReportsAFailedDownloadWithNothingLeftOfAnEarlierOne) {
  fs::create_directories(download());
  std::ofstream(downloaded()) << "an earlier download";
  EXPECT_EQ(run_helper("https://127.0.0.1:9/setup.exe"), DOWNLOAD_FAILED);
  EXPECT_FALSE(fs::exists(downloaded()));
}

}  // namespace
}  // namespace quillmar::e2e_win
