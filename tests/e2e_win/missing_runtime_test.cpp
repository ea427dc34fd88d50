// quillmar.exe under Wine, on a machine without the WebView2 Runtime (Wine has none): the
// missing-runtime dialog, what closing it does, and that the server is never started.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/wait.h>

#include "wine_session.h"

namespace quillmar::e2e_win {
namespace {


// The title of the missing-runtime dialog, which every test here waits for by name.
const std::string DIALOG_TITLE = "Error";
// Compared whole with the launcher's standard error, so the trailing newline is part of the
// expected text.
const std::string NO_RUNTIME_FAILURE = "Failed to setup app: could not find the WebView2 Runtime\n";
// The link in the dialog opens this address; the opened-file record holds it followed by a
// newline.
const std::string DOWNLOAD_PAGE = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// Creates the artifacts folder first, so the screenshot can be written even in a fresh build tree.
void save_artifact(harness::XClient& x, const std::string& name) {
  fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
  x.save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / (name + ".png"));
}

class WindowsLauncher : public WineTest {
 protected:
  // Shared ending of every closed-dialog case: the launcher must exit on its own within a minute
  // with a nonzero status and exactly `failure` on its standard error, and no marker may exist
  // once the prefix has gone idle.
  void expect_failed_start_up(Process& launcher, const WindowsInstallation& inst, const std::string& failure) {
    auto status = launcher.wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << "quillmar.exe did not end; stderr: " << inst.launcher_stderr();
    // Asserted before WEXITSTATUS is read, since a process ended by a signal has no exit status.
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_NE(WEXITSTATUS(*status), 0);
    // Byte for byte: the launcher writes its standard error in binary mode, so no CR comes in.
    EXPECT_EQ(inst.launcher_stderr(), failure);
    // Waiting here first means a lan-server.exe the launcher did start would already have written
    // its marker when the check below runs.
    wait_until_prefix_idle();
    EXPECT_FALSE(fs::exists(inst.marker())) << "lan-server.exe was started";
  }
};

// The negative checks below rely on the fixture leaving its marker whenever it is started.
TEST_F(WindowsLauncher, FixtureServerLeavesItsMarkerWhenStarted) {
  // Starts the fixture directly, without the launcher, so its marker's absence elsewhere can be
  // trusted.
  WindowsInstallation inst({});
  auto server = inst.start_server(inst.environment(prefix(), session()));
  auto status = server->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ASSERT_TRUE(fs::exists(inst.marker()));
  // The fixture writes its working directory, which must be the installation's _up_ folder in
  // Windows form.
  EXPECT_EQ(harness::read_file(inst.marker()), windows_path(inst.folder() / "_up_"));
}

// One way of closing the dialog: `name` names the instantiated test, `key` is the X key name
// pressed at the dialog.
struct ClosingCase {
  const char* name;
  WindowsInstallation::Loader loader;  // none, or the SDK's, which finds no runtime under Wine
  const char* key;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ClosingCase& closing, std::ostream* out) { *out << closing.name; }

class MissingRuntimeDialog : public WindowsLauncher, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(MissingRuntimeDialog, ClosingItStopsStartUpBeforeTheServer) {
  WindowsInstallation inst({.loader = GetParam().loader});
  auto launcher = inst.start(inst.environment(prefix(), session()));

  auto dialog = x().wait_for_window(DIALOG_TITLE, 120s);
  ASSERT_TRUE(dialog.has_value()) << "no \"Error\" dialog; stderr: " << inst.launcher_stderr();
  // Checked while the dialog is still open, before any key has closed it.
  EXPECT_FALSE(fs::exists(inst.marker())) << "lan-server.exe was started before the window existed";

  // The dialog takes the focus first, so the pressed key reaches it and not another window.
  ASSERT_TRUE(x().activate(dialog->id, 10s)) << "the dialog did not take the keyboard focus";
  x().press_keys(GetParam().key);

  expect_failed_start_up(*launcher, inst, NO_RUNTIME_FAILURE);
}

// Four cases: Escape and Return, each with no loader and with the SDK's loader.
INSTANTIATE_TEST_SUITE_P(Keys, MissingRuntimeDialog,
                         ::testing::Values(
                             ClosingCase{"EscapeWithoutLoader", WindowsInstallation::Loader::Missing, "Escape"},
                             ClosingCase{"EnterWithoutLoader", WindowsInstallation::Loader::Missing, "Return"},
                             ClosingCase{"EscapeWithTheSdkLoader", WindowsInstallation::Loader::Sdk, "Escape"},
                             ClosingCase{"EnterWithTheSdkLoader", WindowsInstallation::Loader::Sdk, "Return"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsLauncher, DialogShowsAloneWhileTheWindowWaitsHiddenWithItsIconAndSize) {
  WindowsInstallation inst({});
  auto launcher = inst.start(inst.environment(prefix(), session()));
  auto dialog = x().wait_for_window(DIALOG_TITLE, 120s);
  ASSERT_TRUE(dialog.has_value()) << inst.launcher_stderr();
  save_artifact(x(), "windows-missing-runtime-dialog");

  std::optional<harness::XWindowInfo> main_window;
  for (const auto& window : x().top_level_windows()) {
    // If several windows carry the title, the last one listed is kept.
    if (window.title == "Quillmar") main_window = window;
  }
  ASSERT_TRUE(main_window.has_value()) << "the window \"main\" was not created before the dialog";
  EXPECT_FALSE(main_window->mapped) << "the window is shown although it has no web view";
  EXPECT_EQ(main_window->width, 800);
  EXPECT_EQ(main_window->height, 600);

  // Reads the 16 px 32-bit image of the icon file, to compare with the window's icon pixel by
  // pixel.
  const auto expected = ico_image_argb(QUILLMAR_ICON_FILE, 16);
  ASSERT_TRUE(expected.has_value()) << "icons/icon.ico has no 16 x 16 32-bit image";
  std::optional<harness::XClient::Icon> small;
  for (auto& icon : x().icons(main_window->id)) {
    if (icon.width == 16 && icon.height == 16) small = std::move(icon);
  }
  ASSERT_TRUE(small.has_value()) << "the window has no 16 x 16 icon";
  EXPECT_EQ(small->argb, *expected) << "the title-bar icon is not the 16-pixel image of icons/icon.ico";

  ASSERT_TRUE(x().activate(dialog->id, 10s));
  x().press_keys("Escape");
  expect_failed_start_up(*launcher, inst, NO_RUNTIME_FAILURE);
}

TEST_F(WindowsLauncher, TheLinkOpensTheDownloadPageAndTheDialogStaysOpen) {
  WindowsInstallation inst({});
  auto launcher = inst.start(inst.environment(prefix(), session()));
  auto dialog = x().wait_for_window(DIALOG_TITLE, 120s);
  ASSERT_TRUE(dialog.has_value()) << inst.launcher_stderr();

  // The link follows the OK button in the dialog's tab order.
  ASSERT_TRUE(x().activate(dialog->id, 10s));
  // Tab moves the focus from OK to the link, and Return follows it.
  x().press_keys("Tab");
  x().press_keys("Return");
  EXPECT_EQ(wait_for_content(inst.opened_file(), 30s), DOWNLOAD_PAGE + "\n");
  // With a zero wait this only checks that the launcher is still running.
  EXPECT_FALSE(launcher->wait_for_exit(0ms).has_value()) << "the link closed the dialog";
  // Must exist right now, and its unchanged id shows it is the same dialog, not a new one.
  auto still_there = x().wait_for_window(DIALOG_TITLE, 0ms);
  ASSERT_TRUE(still_there.has_value()) << "the dialog went away after the link was followed";
  EXPECT_EQ(still_there->id, dialog->id);

  ASSERT_TRUE(x().activate(dialog->id, 10s));
  x().press_keys("Escape");
  expect_failed_start_up(*launcher, inst, NO_RUNTIME_FAILURE);
}

}  // namespace
}  // namespace quillmar::e2e_win
