// What the window shows while its server is not up yet: the start-up page, never the web view's
// error page for an unreachable address, and then the server's page once the hand-over came.
// Read from the window's own pixels, sampled the whole time.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

// The start-up page's background (src/shell/startup_page.html), the demo page's light one, and
// the one colour of the page the server serves here (pages/served.html).
constexpr std::uint32_t STARTUP_BACKGROUND = 0xeef1f5;
constexpr std::uint32_t SERVED_BACKGROUND = 0x1f9d55;
// The start-up page's lit dot, one of three, once it says that it waits.
constexpr std::uint32_t STARTUP_DOT = 0x2f6fde;

enum class Shown { Nothing, StartupPage, ServedPage, Other };

const char* name_of(Shown shown) {
  switch (shown) {
    case Shown::Nothing: return "nothing drawn yet";
    case Shown::StartupPage: return "the start-up page";
    case Shown::ServedPage: return "the server's page";
    case Shown::Other: return "something else";
  }
  return "";
}

std::ostream& operator<<(std::ostream& out, Shown shown) { return out << name_of(shown); }

// One colour everywhere is a window with nothing drawn in it yet; the start-up page is its
// background nearly everywhere, with the product name in the middle.
Shown classify(const std::map<std::uint32_t, int>& colours) {
  int total = 0, most = 0;
  for (const auto& [colour, count] : colours) {
    total += count;
    most = std::max(most, count);
  }
  auto share = [&](std::uint32_t colour) {
    auto found = colours.find(colour);
    return found == colours.end() ? 0 : found->second;
  };
  if (total > 0 && share(SERVED_BACKGROUND) == total) return Shown::ServedPage;
  if (total == 0 || most == total) return Shown::Nothing;
  if (share(STARTUP_BACKGROUND) >= total * 95 / 100) return Shown::StartupPage;
  return Shown::Other;
}

// Pixels of the window in other colours than the start-up page's background.
int drawn_on_startup_background(const std::map<std::uint32_t, int>& colours) {
  int total = 0;
  for (const auto& [colour, count] : colours) total += count;
  const auto background = colours.find(STARTUP_BACKGROUND);
  return total - (background == colours.end() ? 0 : background->second);
}

// The most common colours, for a message.
std::string describe(const std::map<std::uint32_t, int>& colours) {
  std::vector<std::pair<int, std::uint32_t>> by_count;
  for (const auto& [colour, count] : colours) by_count.emplace_back(count, colour);
  std::sort(by_count.rbegin(), by_count.rend());
  std::ostringstream out;
  for (std::size_t i = 0; i < by_count.size() && i < 4; ++i) {
    out << " #" << std::hex << by_count[i].second << std::dec << " x " << by_count[i].first;
  }
  return out.str();
}

class StartupPage : public LauncherTest {};

// The window's pixels from its mapping until the server's page is drawn: nothing drawn yet, the
// start-up page, then the server's page, and never anything else (the web view's error page). The
// server starts listening 2 s after the window first showed a page, which the machine's speed
// can't reorder: on a slow machine the window's first load may come later than 2 s after start.
TEST_F(StartupPage, AServerListeningAfterTwoSecondsNeverLetsTheErrorPageShow) {
  Xvfb xvfb;
  Installation inst;
  const std::string pages = QUILLMAR_E2E_PAGES;
  const fs::path listen = inst.root() / "listen";
  auto launcher = inst.start(inst.environment(
      xvfb, {{"FIXTURE_LISTEN_WHEN", listen.string()}, {"FIXTURE_PAGE", pages + "/served.html"}}));
  XClient x(xvfb.display());
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());

  std::map<Shown, int> samples;
  std::map<std::uint32_t, int> colours;
  Shown shown = Shown::Nothing;
  auto sample = [&] {
    colours = x.window_colours(window->id);
    shown = classify(colours);
    ++samples[shown];
    return shown;
  };
  const bool startup_page = poll_until(60s, [&] { return sample() != Shown::Nothing; });
  ASSERT_TRUE(startup_page) << inst.saw_instead("a page in the window");
  ASSERT_EQ(shown, Shown::StartupPage) << "the window's first page showed" << describe(colours) << "; "
                                       << inst.saw_instead("the start-up page");
  save_artifact(x, "startup_page");

  // Two seconds of the start-up page, and then the server listens.
  const auto until = std::chrono::steady_clock::now() + 2s;
  poll_until(3s, [&] { return sample() != Shown::StartupPage || std::chrono::steady_clock::now() >= until; });
  ASSERT_EQ(shown, Shown::StartupPage) << "while the server was not up the window showed" << describe(colours) << "; "
                                       << inst.saw_instead("the start-up page");
  std::ofstream(listen) << "go\n";
  ASSERT_TRUE(inst.wait_for_event(kind_is("listening"), 30s))
      << inst.saw_instead("the server to listen");

  // Until the hand-over's page is drawn, the start-up page stays (or nothing is drawn a moment).
  const bool served = poll_until(90s, [&] { return sample() == Shown::Other || shown == Shown::ServedPage; });
  ASSERT_NE(shown, Shown::Other) << "during the hand-over the window showed" << describe(colours) << "; "
                                 << inst.saw_instead("the start-up page, then the server's page");
  ASSERT_TRUE(served) << "the window still showed " << name_of(shown) << describe(colours) << "; "
                      << inst.saw_instead("the server's page");
  save_artifact(x, "startup_page_handed_over");
  EXPECT_TRUE(inst.wait_for_event(
      report_matching("load", [](const nlohmann::json& e) { return e.value("href", "") == START_ADDRESS; }), 30s))
      << inst.saw_instead("the server's page to report its load at the start address");
  RecordProperty("samples", std::to_string(samples[Shown::Nothing]) + " empty, " +
                                std::to_string(samples[Shown::StartupPage]) + " start-up page, " +
                                std::to_string(samples[Shown::ServedPage]) + " served page");
}

// The lit dots the window shows, counted from left to right: runs of the dot's colour in columns,
// apart from each other.
int lit_dots(const XClient::Image& image) {
  std::vector<bool> column(image.rgb.empty() ? 0 : static_cast<std::size_t>(image.width), false);
  for (std::size_t i = 0; i < image.rgb.size(); ++i) {
    if (image.rgb[i] == STARTUP_DOT) column[i % column.size()] = true;
  }
  int dots = 0;
  for (std::size_t x = 0; x < column.size(); ++x) dots += column[x] && (x == 0 || !column[x - 1]) ? 1 : 0;
  return dots;
}

// What a user sees of a slow start, from the window's mapping on: every frame until the start-up
// page is drawn is the start-up page's background all over (the web view's own colour, never the
// toolkit's grey or the engine's white), so the page's first paint changes nothing but its text;
// that paint shows the name alone, and only while the server keeps the window waiting does the
// page add its line and dots: one dot lit at a time, or, for those who asked for reduced motion
// (GTK's gtk-enable-animations off, which WebKit reads as prefers-reduced-motion), all three
// still.
TEST_F(StartupPage, TheWindowLooksLikeTheStartupPageFromItsFirstFrameAndThenSaysItWaits) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Xvfb xvfb;
    Installation inst;
    const fs::path listen = inst.root() / "listen";
    if (reduced) {
      fs::create_directories(inst.root() / "config" / "gtk-3.0");
      std::ofstream(inst.root() / "config" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-enable-animations=false\n";
    }
    XClient x(xvfb.display());
    x.watch_top_level_maps();
    auto launcher = inst.start(inst.environment(xvfb, {{"FIXTURE_LISTEN_WHEN", listen.string()}}));
    std::optional<unsigned long> window;
    ASSERT_TRUE(poll_until(60s, [&] {
      for (const auto& mapped : x.take_top_level_maps()) {
        if (x.title(mapped.id) == "Quillmar") window = mapped.id;
      }
      return window.has_value();
    })) << inst.saw_instead("the window \"Quillmar\" to be mapped");

    // Each frame read until the start-up page has been drawn: its most common colour.
    std::map<std::uint32_t, int> colours;
    std::vector<std::string> frames;
    const auto mapped = std::chrono::steady_clock::now();
    const bool drawn = poll_until(60s, [&] {
      colours = x.window_colours(*window);
      if (colours.empty()) return false;
      const Shown shown = classify(colours);
      if (shown == Shown::Nothing) {
        std::ostringstream frame;
        frame << std::hex << colours.begin()->first;
        if (frames.empty() || frames.back() != frame.str()) frames.push_back(frame.str());
      }
      return shown != Shown::Nothing;
    });
    ASSERT_TRUE(drawn) << inst.saw_instead("the start-up page to be drawn");
    const auto painted = std::chrono::steady_clock::now();
    EXPECT_EQ(classify(colours), Shown::StartupPage) << describe(colours);
    std::ostringstream startup;
    startup << std::hex << STARTUP_BACKGROUND;
    EXPECT_EQ(frames, std::vector<std::string>{startup.str()})
        << "the window showed these colours all over before its first page";
    // The first paint is the name alone: the line waits for 2 s of the page's own.
    const int name_pixels = drawn_on_startup_background(colours);
    EXPECT_EQ(colours.count(STARTUP_DOT), 0u) << "the first paint already showed the dots:" << describe(colours);
    save_artifact(x, reduced ? "startup_page_first_paint_reduced_motion" : "startup_page_first_paint");

    XClient::Image image;
    ASSERT_TRUE(poll_until(60s, [&] {
      image = x.window_image(*window);
      colours.clear();
      for (const std::uint32_t rgb : image.rgb) ++colours[rgb];
      return colours.count(STARTUP_DOT) > 0 && classify(colours) == Shown::StartupPage;
    })) << "the start-up page never lit its dots:" << describe(colours) << "; " << inst.saw_instead("the dots");
    const auto waiting = std::chrono::steady_clock::now();
    EXPECT_GT(drawn_on_startup_background(colours), name_pixels) << "the line added nothing to the name";
    save_artifact(x, reduced ? "startup_page_waiting_reduced_motion" : "startup_page_waiting");
    EXPECT_EQ(lit_dots(image), reduced ? 3 : 1);
    auto ms = [](auto span) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
    };
    RecordProperty(reduced ? "reduced_motion_ms" : "motion_ms",
                   "mapped to first paint " + ms(painted - mapped) + ", first paint to the dots " +
                       ms(waiting - painted));

    std::ofstream(listen) << "go\n";
    EXPECT_TRUE(inst.wait_for_event(report_matching("load"), 60s)) << inst.saw_instead("the server's page");
    close_and_expect_clean_exit(x, *window, *launcher, inst);
  }
}

}  // namespace
}  // namespace quillmar::e2e
