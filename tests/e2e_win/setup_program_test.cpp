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

#include <algorithm>
#include <fstream>

#include "bitmaps.h"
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
// Where Wine reads the display's dpi from, as Windows does.
const std::string DESKTOP_KEY = R"(HKCU\Control Panel\Desktop)";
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

// Where a window shows something: its rectangle, in the window's pixels.
struct Place {
  int left = 0, top = 0, width = 0, height = 0;
};

// A picture of the setup program's pages as a window shows it. The Modern UI stretches the side
// picture to its place on the page, whose size in pixels follows the dialog font (under Wine
// without Tahoma the side picture's 164 px become 191); the header picture the page shows as it
// is. So a pixel of the window shows the picture when its colour lies within the colours of the
// picture's pixels around the spot it stands for, give or take the rounding of a stretching's
// filter.
class PagePicture {
 public:
  explicit PagePicture(const pe::Bitmap& picture) : width_(picture.columns), height_(picture.rows) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        Range range;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const std::uint32_t argb =
                picture.at(std::clamp(x + dx, 0, width_ - 1), std::clamp(y + dy, 0, height_ - 1));
            for (int c = 0; c < 3; ++c) {
              const int value = static_cast<int>((argb >> (16 - 8 * c)) & 0xFF);
              range.low[c] = std::min(range.low[c], value - ROUNDING);
              range.high[c] = std::max(range.high[c], value + ROUNDING);
            }
          }
        }
        ranges_.push_back(range);
      }
    }
    background_ = picture.argb.empty() ? 0 : picture.at(0, 0) & 0xFFFFFF;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  // The colour of its corner, 0xRRGGBB: the picture's plain background (tests/pe checks it).
  std::uint32_t background() const { return background_; }

  // How many pixels of the window's `place` don't show the picture; counting stops past `most`.
  // Rows from the middle first, where the pictures have the most to show.
  int misses(const harness::XClient::Image& shown, const Place& place, int most) const {
    int missed = 0;
    for (int k = 0; k < place.height; ++k) {
      const int y = (place.height / 2 + k) % place.height;
      const int picture_y = (2 * y + 1) * height_ / (2 * place.height);
      for (int x = 0; x < place.width; ++x) {
        const int picture_x = (2 * x + 1) * width_ / (2 * place.width);
        const Range& range = ranges_[static_cast<std::size_t>(picture_y) * width_ + picture_x];
        const std::uint32_t rgb = shown.at(place.left + x, place.top + y);
        for (int c = 0; c < 3; ++c) {
          const int value = static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF);
          if (value < range.low[c] || value > range.high[c]) {
            if (++missed > most) return missed;
            break;
          }
        }
      }
    }
    return missed;
  }

  // Whether the window shows the picture in `place`, all but one pixel in a hundred.
  bool shown_in(const harness::XClient::Image& shown, const Place& place) const {
    const int most = place.width * place.height / 100;
    return place.width > 0 && place.height > 0 && misses(shown, place, most) <= most;
  }

 private:
  static constexpr int ROUNDING = 8;
  struct Range {
    int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
  };
  int width_, height_;
  std::uint32_t background_ = 0;
  std::vector<Range> ranges_;
};

std::optional<PagePicture> read_page_picture(const std::string& file) {
  auto picture = pe::read_bmp_file(std::string(QUILLMAR_SETUP_PICTURES "/") + file);
  if (!picture || picture->argb.empty()) {
    ADD_FAILURE() << file << ": " << (picture ? "not a 24-bit bitmap" : picture.error().message);
    return std::nullopt;
  }
  return PagePicture(*picture);
}

// The finish page's side picture fills the page's left edge from the window's top-left corner:
// its place reaches as far as its background does along the window's top row and left column.
std::optional<Place> side_picture_place(const harness::XClient::Image& shown, const PagePicture& side) {
  Place place;
  while (place.width < shown.width && shown.at(place.width, 0) == side.background()) ++place.width;
  while (place.height < shown.height && shown.at(0, place.height) == side.background()) ++place.height;
  if (!side.shown_in(shown, place)) return std::nullopt;
  return place;
}

// The header pictures the build made, one for each height the header can have, by height.
std::optional<std::map<int, PagePicture>> read_header_pictures() {
  std::map<int, PagePicture> pictures;
  constexpr int HEIGHTS[] = {QUILLMAR_HEADER_PICTURE_HEIGHTS};
  for (int height : HEIGHTS) {
    auto picture = read_page_picture("header-picture-" + std::to_string(height) + ".bmp");
    if (!picture) return std::nullopt;
    pictures.emplace(height, std::move(*picture));
  }
  return pictures;
}

// What the header of a page shows: its height, and the place of the header picture that should be
// there, as the setup program chooses it.
struct HeaderView {
  int height = 0;              // the header's white reaches from the window's top down to its separator line
  int picture = 0;             // the height of the header picture that fits, 0 if none does
  std::optional<Place> place;  // where the window shows that picture as it is, if it does
};

// The header is the Modern UI's: 35 of the window's dialog units tall, its picture control the last
// 100 of the window's 331 units across. Its height in pixels follows the dialog font (57 px with
// Windows' own at 96 dpi), so the picture that fits is the tallest of ours no taller and no wider
// than the control; the window shows it unscaled at the control's right edge (give or take a pixel
// of the rounding of dialog units) and in the middle of the header's height.
HeaderView header_view(const harness::XClient::Image& shown, const std::map<int, PagePicture>& pictures) {
  HeaderView view;
  while (view.height < shown.height && (shown.at(1, view.height) & 0xFFFFFF) == 0xFFFFFF) ++view.height;
  const int control_width = (shown.width * 100 + 165) / 331;
  for (const auto& [height, picture] : pictures) {
    if (height <= view.height && picture.width() <= control_width) view.picture = height;
  }
  if (view.picture == 0) return view;
  const PagePicture& picture = pictures.at(view.picture);
  const int middle = (view.height - picture.height()) / 2;
  for (int right_gap = 0; right_gap <= 1 && !view.place; ++right_gap) {
    for (int top = std::max(0, middle - 1); top <= middle + 1 && !view.place; ++top) {
      const Place place{shown.width - right_gap - picture.width(), top, picture.width(), picture.height()};
      if (place.left >= 0 && top + picture.height() <= shown.height && picture.shown_in(shown, place)) {
        view.place = place;
      }
    }
  }
  return view;
}

class SetupProgram : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    // What an earlier, failed run may have left: this program's installation, a runtime
    // registration and a dpi of the display, in one start of the registry editor.
    fs::remove_all(install_folder());
    fs::remove(shortcut());
    const fs::path reg = scratch_.path / "clean.reg";
    std::ofstream(reg) << "REGEDIT4\n\n[-" << registry_file_key(UNINSTALL_KEY) << "]\n[-"
                       << registry_file_key(MACHINE_RUNTIME_KEY) << "]\n[-" << registry_file_key(USER_RUNTIME_KEY)
                       << "]\n[" << registry_file_key(DESKTOP_KEY) << "]\n\"LogPixels\"=-\n";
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

  // A mapped window whose title starts with `caption` (a page's title adds its subcaption),
  // other than `besides`.
  std::optional<harness::XWindowInfo> wait_for_window_titled(const std::string& caption,
                                                             std::optional<unsigned long> besides = std::nullopt) {
    std::optional<harness::XWindowInfo> found;
    harness::poll_until(120s, [&] {
      for (const auto& window : x().top_level_windows()) {
        if (window.title.starts_with(caption) && window.mapped && window.id != besides) found = window;
      }
      return found.has_value();
    });
    return found;
  }

  // Whether the window shows `picture` where `locate` finds it within `limit`; the screen is saved
  // as the artefact `screenshot` either way.
  template <class Locate>
  bool shows_picture(unsigned long window, const PagePicture& picture, Locate locate, const std::string& screenshot,
                     std::chrono::seconds limit) {
    const bool shown =
        harness::poll_until(limit, [&] { return locate(x().window_image(window), picture).has_value(); });
    fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
    x().save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / screenshot);
    return shown;
  }

  // Whether the window's header shows the header picture that fits it, as it is, within a minute;
  // the screen is saved as the artefact `screenshot` either way.
  ::testing::AssertionResult shows_header_picture(unsigned long window, const std::map<int, PagePicture>& pictures,
                                                  const std::string& screenshot, HeaderView* seen = nullptr) {
    HeaderView local;
    HeaderView& view = seen != nullptr ? *seen : local;
    harness::poll_until(60s, [&] {
      view = header_view(x().window_image(window), pictures);
      return view.place.has_value();
    });
    fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
    x().save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / screenshot);
    if (view.place) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure()
                   << "the header is " << view.height << " px tall (" << screenshot << "): ";
    if (view.picture == 0) return failure << "no header picture of ours fits it";
    return failure << "it does not show our " << pictures.at(view.picture).width() << " x " << view.picture
                   << " px header picture unscaled at its right";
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
  Process setup("/usr/bin/wine", {QUILLMAR_SETUP_PROGRAM}, environment(), scratch_.path, scratch_.path / "setup.out",
                scratch_.path / "setup.err");
  auto page = wait_for_window_titled(caption);
  ASSERT_TRUE(page.has_value()) << "no setup window";
  ASSERT_TRUE(x().activate(page->id, 10s));
  x().press_keys("Return");  // Install: the folder page's default button

  auto question = wait_for_window_titled(caption, page->id);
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

// The pages show the pictures the build made from our artwork, not NSIS's own: the header picture
// on the installer's folder page and on the uninstaller's confirmation page, the side picture on
// the finish page. A runtime is registered, so nothing is downloaded.
TEST_F(SetupProgram, ItsPagesShowThePicturesMadeFromOurArtwork) {
  const auto side = read_page_picture("side-picture.bmp");
  const auto headers = read_header_pictures();
  ASSERT_TRUE(side.has_value() && headers.has_value());
  add_registry_value(USER_RUNTIME_KEY, "pv", "120.0.2210.91");

  Process setup("/usr/bin/wine", {QUILLMAR_SETUP_PROGRAM}, environment(), scratch_.path, scratch_.path / "setup.out",
                scratch_.path / "setup.err");
  auto window = wait_for_window_titled("Quillmar Setup");
  ASSERT_TRUE(window.has_value()) << "no setup window";
  ASSERT_TRUE(shows_header_picture(window->id, *headers, "windows-setup-folder-page.png"));
  ASSERT_TRUE(x().activate(window->id, 10s));
  x().press_keys("Return");  // Install
  ASSERT_TRUE(shows_picture(window->id, *side, side_picture_place, "windows-setup-finish-page.png", 120s))
      << "the finish page shows no side picture made from icons/ (windows-setup-finish-page.png)";
  // "Run Quillmar" has the focus: untick it (the launcher would find no runtime), then Finish.
  ASSERT_TRUE(x().activate(window->id, 10s));
  x().press_keys("space");
  x().press_keys("Return");
  const auto status = setup.wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the setup program did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  wait_until_prefix_idle();

  // The uninstaller's window, shown by its copy in the temporary folder; cancelled on its first page.
  Process uninstaller("/usr/bin/wine", {(install_folder() / "uninstall.exe").string()}, environment(), scratch_.path,
                      scratch_.path / "uninstall.out", scratch_.path / "uninstall.err");
  auto confirmation = wait_for_window_titled("Quillmar Uninstall");
  ASSERT_TRUE(confirmation.has_value()) << "no uninstaller window";
  EXPECT_TRUE(shows_header_picture(confirmation->id, *headers, "windows-uninstall-confirmation-page.png"));
  ASSERT_TRUE(x().activate(confirmation->id, 10s));
  x().press_keys("Escape");  // Cancel
  ASSERT_TRUE(harness::poll_until(60s, [&] { return !x().exists(confirmation->id); })) << "the uninstaller stayed";
  wait_until_prefix_idle();
  EXPECT_TRUE(fs::exists(install_folder() / "quillmar.exe")) << "the cancelled uninstaller removed the launcher";

  uninstall();
  EXPECT_FALSE(fs::exists(install_folder()));
}

// At a higher dpi the header is taller, and shows a taller picture of ours, unscaled. Each
// dpi is Windows' own choice of display scaling (125 %, 150 %); the setup program is cancelled on
// its first page.
class SetupProgramAtDpi : public SetupProgram, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    SetupProgram::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(
        run("reg", {"add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", std::to_string(GetParam()), "/f"}),
        0);
    wait_until_prefix_idle();
  }
  void TearDown() override {
    // The next test's SetUp removes it too, should this not be reached.
    if (has_session()) run("reg", {"delete", DESKTOP_KEY, "/v", "LogPixels", "/f"});
    SetupProgram::TearDown();
  }
};

TEST_P(SetupProgramAtDpi, ItsHeaderShowsTheTallerPictureThatFitsIt) {
  const auto headers = read_header_pictures();
  ASSERT_TRUE(headers.has_value());
  Process setup("/usr/bin/wine", {QUILLMAR_SETUP_PROGRAM}, environment(), scratch_.path, scratch_.path / "setup.out",
                scratch_.path / "setup.err");
  const std::string caption = "Quillmar Setup";
  auto page = wait_for_window_titled(caption);
  ASSERT_TRUE(page.has_value()) << "no setup window";
  HeaderView view;
  EXPECT_TRUE(shows_header_picture(page->id, *headers,
                                   "windows-setup-folder-page-" + std::to_string(GetParam()) + "dpi.png", &view));
  // Windows' own header at 96 dpi is 57 px: the dpi reached the page.
  EXPECT_GT(view.height, 57) << "the header did not grow with the dpi";

  // Cancel, and Yes to the question whether to.
  ASSERT_TRUE(x().activate(page->id, 10s));
  x().press_keys("Escape");
  auto question = wait_for_window_titled(caption, page->id);
  ASSERT_TRUE(question.has_value()) << "the setup program asked nothing on Cancel";
  ASSERT_TRUE(x().activate(question->id, 10s));
  x().press_keys("Return");
  const auto status = setup.wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the setup program did not end";
  wait_until_prefix_idle();
  EXPECT_FALSE(fs::exists(install_folder()));
}

INSTANTIATE_TEST_SUITE_P(DisplayScalings, SetupProgramAtDpi, ::testing::Values(120, 144),
                         [](const auto& info) { return std::to_string(info.param) + "Dpi"; });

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
