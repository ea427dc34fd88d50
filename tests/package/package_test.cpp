// The Debian package on this machine, the way a user gets it: installed with dpkg, started as
// /usr/bin/quillmar on a private display, handed over to the packaged lan-server, closed, and
// purged. The package must work from its read-only folder, write only to per-user folders, and
// leave none of its files behind.
//
// It installs into the real system, so it refuses to run over an installation it didn't make.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "harness/harness.h"

namespace quillmar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::kill_orphans;
using harness::poll_until;
using harness::port_taken;
using harness::Process;
using harness::process_alive;
using harness::read_file;
using harness::TempDir;
using harness::XClient;
using harness::Xvfb;

const std::string PACKAGE = QUILLMAR_PACKAGE_NAME;
const std::string ID = QUILLMAR_IDENTIFIER;
const fs::path FOLDER = "/usr/lib/" + PACKAGE;
const fs::path PROGRAM = "/usr/bin/" + PACKAGE;

struct Ran {
  int status = -1;  // the exit code; -1 when it didn't end normally
  std::string output;  // standard output and standard error, in order
};

Ran run(const std::vector<std::string>& command, const std::map<std::string, std::string>& extra_env = {}) {
  TempDir dir;
  std::map<std::string, std::string> env{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LC_ALL", "C.UTF-8"}};
  for (const auto& [k, v] : extra_env) env[k] = v;
  Process p(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), env, dir.path,
            dir.path / "out", dir.path / "out");
  auto status = p.wait_for_exit(240s);
  Ran ran;
  ran.output = read_file(dir.path / "out");
  if (status && WIFEXITED(*status)) ran.status = WEXITSTATUS(*status);
  return ran;
}

// dpkg itself, waiting its turn while another program holds the package database.
Ran dpkg(const std::vector<std::string>& args) {
  std::vector<std::string> command{"/usr/bin/dpkg"};
  command.insert(command.end(), args.begin(), args.end());
  Ran ran;
  poll_until(120s, [&] {
    ran = run(command);
    return ran.output.find("lock") == std::string::npos || ran.output.find("another process") == std::string::npos;
  });
  return ran;
}

// What dpkg knows of the package: "" when nothing, else its status ("installed", "config-files"...).
std::string package_status() {
  Ran ran = run({"/usr/bin/dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE});
  return ran.status == 0 ? ran.output : "";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Everything below `folder`, files and folders, as absolute paths.
std::set<std::string> tree_of(const fs::path& folder) {
  std::set<std::string> paths{folder.string()};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    paths.insert(it->path().string());
  }
  return paths;
}

std::string link_target(const fs::path& link) {
  std::error_code ec;
  auto target = fs::read_symlink(link, ec);
  return ec ? "" : target.string();
}

class SystemPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "installing a package needs root";
    ASSERT_TRUE(fs::exists(QUILLMAR_DEB)) << QUILLMAR_DEB << " is missing: `make package` builds it";
    const std::string known = package_status();
    ASSERT_EQ(known, "") << "dpkg already knows the package " << PACKAGE << " (" << known
                         << "). This test installs and purges it and won't do that to an installation it "
                            "didn't make: remove it with `dpkg --purge "
                         << PACKAGE << "` and run the test again.";
    ASSERT_FALSE(fs::exists(FOLDER)) << FOLDER << " exists though no package owns it; remove it first";
    ASSERT_FALSE(port_taken(8787)) << "something else listens on 127.0.0.1:8787; stop it first";
    Ran installed = dpkg({"-i", QUILLMAR_DEB});
    installed_ = installed.status == 0 || !package_status().empty();
    ASSERT_EQ(installed.status, 0) << "dpkg -i " << QUILLMAR_DEB << ":\n" << installed.output;
  }

  void TearDown() override {
    kill_orphans();
    if (!installed_) return;
    if (!package_status().empty()) dpkg({"--purge", PACKAGE});
    // What the program wrote into its folder keeps dpkg from removing it (the test has failed by
    // then); the folder did not exist before the test installed the package.
    std::error_code ec;
    fs::remove_all(FOLDER, ec);
  }

  // The package's own files and folders: what dpkg lists, without the system's shared folders.
  static std::vector<std::string> own_paths(const std::vector<std::string>& listed) {
    std::vector<std::string> own;
    for (const auto& path : listed) {
      const bool shared = fs::is_directory(path) && path.find(PACKAGE) == std::string::npos;
      if (!shared) own.push_back(path);
    }
    return own;
  }

  bool installed_ = false;
};

TEST_F(SystemPackage, InstallsRunsFromItsFolderAndPurgesWithoutATrace) {
  const auto listed = lines_of(dpkg({"-L", PACKAGE}).output);
  const std::set<std::string> files(listed.begin(), listed.end());
  const auto own = own_paths(listed);
  std::vector<std::string> expected{
      PROGRAM.string(),
      (FOLDER / "quillmar").string(),
      (FOLDER / "lan-server").string(),
      (FOLDER / "_up_" / "index.html").string(),
      (FOLDER / "web-extensions" / "libquillmar-web-extension.so").string(),
      "/usr/share/applications/" + ID + ".desktop",
      "/usr/share/metainfo/" + ID + ".metainfo.xml",
  };
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    expected.push_back("/usr/share/icons/hicolor/" + folder + "/apps/" + ID + ".png");
  }
  for (const auto& path : expected) {
    EXPECT_TRUE(files.count(path) && fs::exists(path)) << path << " is not installed by the package";
  }
  EXPECT_EQ(link_target(PROGRAM), "../lib/" + PACKAGE + "/quillmar");

  // What desktops read is valid as installed.
  Ran desktop = run({"/usr/bin/desktop-file-validate", "/usr/share/applications/" + ID + ".desktop"});
  EXPECT_EQ(desktop.status, 0) << desktop.output;
  EXPECT_EQ(desktop.output, "");
  Ran metainfo = run({"/usr/bin/appstreamcli", "validate", "--no-net", "/usr/share/metainfo/" + ID + ".metainfo.xml"});
  EXPECT_EQ(metainfo.status, 0) << metainfo.output;

  // The dependencies come from the binaries' libraries; the caches are dpkg's triggers' business.
  const std::string depends = run({"/usr/bin/dpkg-query", "-W", "-f=${Depends}", PACKAGE}).output;
  for (const char* library : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libcpp-httplib"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << "Depends: " << depends;
  }
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
    EXPECT_FALSE(fs::exists("/var/lib/dpkg/info/" + PACKAGE + "." + script)) << "the package has a " << script;
  }

  // A user starts it: private home and XDG folders, a working directory of its own.
  const std::set<std::string> folder_before = tree_of(FOLDER);
  Xvfb xvfb;
  TempDir user;
  const fs::path cwd = user.path / "cwd", data = user.path / "data";
  fs::create_directories(cwd);
  std::map<std::string, std::string> env{
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", (user.path / "home").string()},
      {"XDG_DATA_HOME", data.string()},
      {"XDG_CONFIG_HOME", (user.path / "config").string()},
      {"XDG_CACHE_HOME", (user.path / "cache").string()},
      {"XDG_RUNTIME_DIR", user.path.string()},
      {"DISPLAY", xvfb.display()},
      {"DBUS_SESSION_BUS_ADDRESS", xvfb.session_bus()},
      {"NO_AT_BRIDGE", "1"},
  };
  auto launcher = std::make_unique<Process>(PROGRAM, std::vector<std::string>{}, env, cwd, user.path / "out",
                                            user.path / "err");
  auto said = [&] { return "\nthe launcher's standard error:\n" + read_file(user.path / "err"); };
  XClient x(xvfb.display());
  auto window = x.wait_for_window("Quillmar", 60s);
  ASSERT_TRUE(window.has_value()) << "the window \"Quillmar\" never appeared" << said();
  EXPECT_EQ(x.wm_class(window->id), (std::pair<std::string, std::string>{ID, ID}));

  // The hand-over: the packaged lan-server, started from the package's folder, counted a load of
  // its page in the window.
  nlohmann::json status;
  bool loaded = poll_until(60s, [&] {
    auto answer = harness::http_get(8787, "/api/status", 5s);
    status = nlohmann::json::parse(answer.ok() ? answer->body : std::string(), nullptr, false);
    return status.is_object() && status.value("page_loads", 0) > 0;
  });
  ASSERT_TRUE(loaded) << "lan-server's page was never loaded; its last status: " << status.dump() << said();
  EXPECT_EQ(status.value("cwd", ""), (FOLDER / "_up_").string());
  const pid_t server = status.value("pid", -1);
  EXPECT_EQ(link_target("/proc/" + std::to_string(server) + "/exe"), (FOLDER / "lan-server").string());
  // And the window shows it: the page's background (#eef1f5) fills much of the window.
  fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
  const fs::path shot = fs::path(QUILLMAR_E2E_ARTIFACTS) / "package-window.png";
  const bool painted = poll_until(30s, [&] { return x.count_pixels_near(0xee, 0xf1, 0xf5, 2) > 100000; });
  x.save_screenshot(shot);
  EXPECT_TRUE(painted) << "the window never showed lan-server's page: " << shot;

  x.request_close(window->id);
  auto exit = launcher->wait_for_exit(60s);
  ASSERT_TRUE(exit.has_value()) << "the launcher did not end after the close request" << said();
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "wait status " << *exit << said();
  EXPECT_TRUE(poll_until(10s, [&] { return !process_alive(server); })) << "lan-server outlived the launcher";

  // It wrote to the user's folders only: its log is there, its own folder and the working
  // directory are as they were.
  EXPECT_TRUE(fs::exists(data / ID / "logs" / "Quillmar.log"));
  EXPECT_TRUE(fs::exists(user.path / "cache" / ID)) << "the web view's cache is not in the user's cache folder";
  EXPECT_EQ(tree_of(FOLDER), folder_before);
  EXPECT_TRUE(fs::is_empty(cwd));

  Ran purged = dpkg({"--purge", PACKAGE});
  EXPECT_EQ(purged.status, 0) << purged.output;
  EXPECT_EQ(purged.output.find("warning"), std::string::npos) << purged.output;
  EXPECT_EQ(package_status(), "");
  for (const auto& path : own) EXPECT_FALSE(fs::exists(path)) << path << " is left behind";
  EXPECT_FALSE(fs::exists(FOLDER));
}

}  // namespace
}  // namespace quillmar::e2e
