#include <gtest/gtest.h>

#include <string>

#include "facility_fixture.h"
#include "shell/facilities/core.h"

namespace quillmar::shell {
namespace {

using nlohmann::json;

// An application with two windows, "main" and "other", on the fake backend; tests run inside its
// loop, where the shell's UI thread would be.
class WindowFacilityTest : public testing::FacilityFixture {
 protected:
  WindowFacilityTest() : FacilityFixture(testing::two_window_settings(), make_window_facility()) {}
};

MonitorInfo monitor(std::string name, Point position, Size size, double scale) {
  MonitorInfo m;
  m.name = std::move(name);
  m.position = position;
  m.size = size;
  m.work_area_position = {position.x, position.y + 32};
  m.work_area_size = {size.width, size.height - 32};
  m.scale_factor = scale;
  return m;
}

const MonitorInfo LEFT = monitor("DP-1", {-1920, 0}, {1920, 1080}, 1.0);
const MonitorInfo RIGHT = monitor("HDMI-1", {0, 0}, {3840, 2160}, 2.0);

const json LEFT_JSON = {
    {"name", "DP-1"},
    {"position", {{"x", -1920}, {"y", 0}}},
    {"size", {{"width", 1920}, {"height", 1080}}},
    {"workArea", {{"position", {{"x", -1920}, {"y", 32}}}, {"size", {{"width", 1920}, {"height", 1048}}}}},
    {"scaleFactor", 1.0},
};
const json RIGHT_JSON = {
    {"name", "HDMI-1"},
    {"position", {{"x", 0}, {"y", 0}}},
    {"size", {{"width", 3840}, {"height", 2160}}},
    {"workArea", {{"position", {{"x", 0}, {"y", 32}}}, {"size", {{"width", 3840}, {"height", 2128}}}}},
    {"scaleFactor", 2.0},
};

TEST_F(WindowFacilityTest, QueriesAnswerFromTheWindowsStateInPhysicalPixels) {
  WindowState& s = state_of("main");
  s.title = "Quillmar — notes";
  s.scale_factor = 2.0;
  s.client_position = {110, 220};
  s.outer_position = {100, 180};
  s.client_size = {1600, 1200};
  s.outer_size = {1620, 1262};
  s.current_monitor = RIGHT;
  s.theme = "dark";

  struct Case {
    const char* operation;
    json expected;
  };
  const Case cases[] = {
      {"title", "Quillmar — notes"},
      {"scale_factor", 2.0},
      {"client_position", {{"x", 110}, {"y", 220}}},
      {"outer_position", {{"x", 100}, {"y", 180}}},
      {"client_size", {{"width", 1600}, {"height", 1200}}},
      {"outer_size", {{"width", 1620}, {"height", 1262}}},
      {"current_monitor", RIGHT_JSON},
      {"theme", "dark"},
  };
  in_loop([&](AppHandle& app) {
    for (const auto& c : cases) EXPECT_EQ(answer(app, c.operation), c.expected) << c.operation;
  });
}

TEST_F(WindowFacilityTest, QueriesReadOnlyTheCostlyPartsTheyAnswerFrom) {
  const std::pair<const char*, StateParts> cases[] = {
      {"title", STATE_BASIC},           {"is_visible", STATE_BASIC},      {"theme", STATE_BASIC},
      {"scale_factor", STATE_BASIC},    {"client_size", STATE_GEOMETRY},  {"outer_position", STATE_GEOMETRY},
      {"current_monitor", STATE_MONITOR},
  };
  in_loop([&](AppHandle& app) {
    for (auto [operation, parts] : cases) {
      backend_->window_states->requested.clear();
      (void)answer(app, operation);
      EXPECT_EQ(backend_->window_states->requested, std::vector<StateParts>{parts}) << operation;
    }
  });
}

TEST_F(WindowFacilityTest, AWindowOffEveryMonitorHasNoCurrentMonitor) {
  state_of("main").current_monitor.reset();
  in_loop([&](AppHandle& app) { EXPECT_EQ(answer(app, "current_monitor"), json(nullptr)); });
}

TEST_F(WindowFacilityTest, EachFlagQueryReadsItsOwnFlag) {
  struct Flag {
    const char* operation;
    bool WindowState::*member;
  };
  const Flag flags[] = {
      {"is_fullscreen", &WindowState::fullscreen},   {"is_minimized", &WindowState::minimized},
      {"is_maximized", &WindowState::maximized},     {"is_focused", &WindowState::focused},
      {"is_decorated", &WindowState::decorated},     {"is_resizable", &WindowState::resizable},
      {"is_maximizable", &WindowState::maximizable}, {"is_minimizable", &WindowState::minimizable},
      {"is_closable", &WindowState::closable},       {"is_visible", &WindowState::visible},
      {"is_enabled", &WindowState::enabled},         {"is_always_on_top", &WindowState::always_on_top},
  };
  in_loop([&](AppHandle& app) {
    for (const auto& set : flags) {
      state_of("main") = WindowState{};
      state_of("main").*set.member = true;
      for (const auto& asked : flags) {
        EXPECT_EQ(answer(app, asked.operation), json(&asked == &set))
            << asked.operation << " with only " << set.operation << "'s flag set";
      }
    }
  });
}

TEST_F(WindowFacilityTest, TheLabelNamesAnotherWindowAndDefaultsToTheSender) {
  state_of("main").title = "main title";
  state_of("other").title = "other title";
  in_loop([&](AppHandle& app) {
    EXPECT_EQ(answer(app, "title"), "main title");
    EXPECT_EQ(answer(app, "title", {{"label", "other"}}), "other title");
    EXPECT_EQ(answer(app, "title", {}, "other"), "other title");
    EXPECT_EQ(answer(app, "title", {{"label", "main"}}, "other"), "main title");
    EXPECT_EQ(answer(app, "title", {{"label", nullptr}}, "other"), "other title") << "null counts as absent";
  });
}

TEST_F(WindowFacilityTest, ABadLabelIsAnErrorForEveryOperationThatNamesAWindow) {
  const char* operations[] = {"title",           "scale_factor", "is_focused",      "current_monitor", "theme",
                              "toggle_maximize", "monitors",     "primary_monitor", "cursor_position"};
  in_loop([&](AppHandle& app) {
    for (const char* operation : operations) {
      EXPECT_EQ(refusal(app, operation, {{"label", "nowhere"}}), "window not found: nowhere") << operation;
      EXPECT_EQ(refusal(app, operation, {{"label", 7}}),
                std::string("invalid args for command window.") + operation + ": label must be a string");
    }
    EXPECT_EQ(refusal(app, "monitor_at", {{"label", "nowhere"}, {"x", 0}, {"y", 0}}), "window not found: nowhere");
  });
  for (const auto& c : log_->snapshot())
    EXPECT_NE(c.rfind("toggle_maximize", 0), 0u) << "a refused call toggled: " << c;
}

TEST_F(WindowFacilityTest, ASenderWhoseWindowIsGoneIsNotFound) {
  in_loop([&](AppHandle& app) {
    auto other = app.get_window("other");
    ASSERT_TRUE(other.has_value());
    backend_->send_event("other", WindowEvent(WindowEventKind::Destroyed));
    backend_->run_pending();
    ASSERT_EQ(other->native(), nullptr);

    auto result = call(app, *other, "title");
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().message, "window not found: other");
    EXPECT_EQ(refusal(app, "title", {{"label", "other"}}), "window not found: other");
  });
}

TEST_F(WindowFacilityTest, ListNamesTheLiveWindowsInLabelOrder) {
  in_loop([&](AppHandle& app) {
    EXPECT_EQ(answer(app, "list"), json({"main", "other"}));
    EXPECT_EQ(answer(app, "list", {}, "other"), json({"main", "other"}));
    backend_->send_event("other", WindowEvent(WindowEventKind::Destroyed));
    backend_->run_pending();
    EXPECT_EQ(answer(app, "list"), json({"main"}));
  });
}

TEST_F(WindowFacilityTest, ToggleMaximizeTogglesTheNamedWindowOnly) {
  in_loop([&](AppHandle& app) {
    EXPECT_EQ(answer(app, "toggle_maximize"), json(nullptr));
    EXPECT_EQ(answer(app, "is_maximized"), true);
    EXPECT_EQ(answer(app, "is_maximized", {{"label", "other"}}), false);

    EXPECT_EQ(answer(app, "toggle_maximize", {{"label", "other"}}), json(nullptr));
    EXPECT_EQ(answer(app, "toggle_maximize"), json(nullptr));
    EXPECT_EQ(answer(app, "is_maximized"), false);
    EXPECT_EQ(answer(app, "is_maximized", {{"label", "other"}}), true);
  });
  auto calls = log_->snapshot();
  std::vector<std::string> toggles;
  for (const auto& c : calls) {
    if (c.rfind("toggle_maximize", 0) == 0) toggles.push_back(c);
  }
  EXPECT_EQ(toggles,
            (std::vector<std::string>{"toggle_maximize main", "toggle_maximize other", "toggle_maximize main"}));
}

TEST_F(WindowFacilityTest, ScreenQueriesAnswerFromTheBackend) {
  backend_->fake_monitors = {LEFT, RIGHT};
  backend_->fake_primary_monitor = RIGHT;
  backend_->fake_cursor = {-5, 17};
  in_loop([&](AppHandle& app) {
    EXPECT_EQ(answer(app, "monitors"), json({LEFT_JSON, RIGHT_JSON}));
    EXPECT_EQ(answer(app, "primary_monitor"), RIGHT_JSON);
    EXPECT_EQ(answer(app, "cursor_position"), json({{"x", -5}, {"y", 17}}));
    EXPECT_EQ(answer(app, "primary_monitor", {{"label", "other"}}), RIGHT_JSON);
  });
}

TEST_F(WindowFacilityTest, WithoutMonitorsTheScreenQueriesAnswerEmpty) {
  in_loop([&](AppHandle& app) {
    EXPECT_EQ(answer(app, "monitors"), json::array());
    EXPECT_EQ(answer(app, "primary_monitor"), json(nullptr));
    EXPECT_EQ(answer(app, "monitor_at", {{"x", 0}, {"y", 0}}), json(nullptr));
  });
}

TEST_F(WindowFacilityTest, MonitorAtFindsTheMonitorHoldingThePoint) {
  backend_->fake_monitors = {LEFT, RIGHT};
  struct Case {
    long long x, y;
    json expected;
  };
  const Case cases[] = {
      {-1920, 0, LEFT_JSON},     // top-left corner belongs to the monitor
      {-1, 1079, LEFT_JSON},     // last pixel
      {0, 0, RIGHT_JSON},        // the left one's right edge is the next one's first column
      {3839, 2159, RIGHT_JSON},  //
      {3840, 0, nullptr},        // right of everything
      {-100, 1080, nullptr},     // below the left monitor, beside the right one's area
      {0, -1, nullptr},          // above
      {4000000000LL, 0, nullptr},
  };
  in_loop([&](AppHandle& app) {
    for (const auto& c : cases) {
      EXPECT_EQ(answer(app, "monitor_at", {{"x", c.x}, {"y", c.y}}), c.expected) << c.x << "," << c.y;
    }
  });
}

TEST_F(WindowFacilityTest, MonitorAtWantsIntegerCoordinates) {
  struct Case {
    json args;
    const char* error;
  };
  const Case cases[] = {
      {json::object(), "invalid args for command window.monitor_at: missing required key x"},
      {{{"x", 1}}, "invalid args for command window.monitor_at: missing required key y"},
      {{{"x", 1.5}, {"y", 0}}, "invalid args for command window.monitor_at: x must be an integer"},
      {{{"x", 1}, {"y", "2"}}, "invalid args for command window.monitor_at: y must be an integer"},
  };
  in_loop([&](AppHandle& app) {
    for (const auto& c : cases) EXPECT_EQ(refusal(app, "monitor_at", c.args), c.error) << c.args.dump();
  });
}

TEST_F(WindowFacilityTest, OperationsItDoesNotGrantHaveNoHandler) {
  const char* operations[] = {"set_title", "close", "set_size", "maximize",     "is_devtools_open", "toggle_devtools",
                              "",          "Title", "title ",   "window.title", "add_listener"};
  in_loop([&](AppHandle& app) {
    for (const char* operation : operations) {
      EXPECT_FALSE(call(app, "main", operation, {{"label", "main"}}).has_value()) << operation;
    }
  });
  EXPECT_EQ(facility_->name(), "window");
}

}  // namespace
}  // namespace quillmar::shell
