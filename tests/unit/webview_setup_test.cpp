// The values the main window's web view is created with, taken from the built settings.
#include <gtest/gtest.h>

#include "settings/app_settings.h"
#include "webview/webview_setup.h"

namespace quillmar::webview {
namespace {

settings::WindowSettings main_window() {
  auto built = settings::build_app_settings();
  EXPECT_TRUE(built.ok());
  return built->windows.at(0);
}

TEST(WebViewSetup, TheMainWindowGetsExactlyTheDefaultArgumentTextAndSwitches) {
  auto setup = make_webview_setup(main_window(), [] { return Result<std::string>(std::string("de-DE")); });
  EXPECT_EQ(setup.browser_arguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
  EXPECT_TRUE(setup.autoplay_without_gesture);
  EXPECT_FALSE(setup.runtime_folder.has_value());
  EXPECT_EQ(setup.user_data_folder, "");
  EXPECT_EQ(setup.language, "de-DE");

  const auto& s = setup.switches;
  EXPECT_TRUE(s.scripts);
  EXPECT_FALSE(s.status_bar);
  EXPECT_TRUE(s.default_context_menus);
  EXPECT_FALSE(s.developer_tools);
  EXPECT_FALSE(s.zoom_control);
  EXPECT_FALSE(s.pinch_zoom);
  EXPECT_FALSE(s.swipe_navigation);
  EXPECT_FALSE(s.browser_accelerator_keys.has_value());
  EXPECT_TRUE(s.non_client_region_support);
  EXPECT_FALSE(s.user_agent.has_value());
  EXPECT_FALSE(s.external_drop);
}

TEST(WebViewSetup, ALanguageThatCannotBeDeterminedLeavesTheRuntimeDefault) {
  auto setup = make_webview_setup(main_window(), [] { return Result<std::string>(make_error("C locale")); });
  EXPECT_FALSE(setup.language.has_value());
}

TEST(WebViewSetup, OwnArgumentsReplaceTheDefaultsAndAProxyIsAppended) {
  auto window = main_window();
  window.proxy_address = "http://proxy.test:3128";
  EXPECT_EQ(browser_arguments(window),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required --proxy-server=http://proxy.test:3128 "
            "--proxy-bypass-list=localhost;127.0.0.1;[::1]");
  window.extra_runtime_arguments = "--lang=fr";
  EXPECT_EQ(browser_arguments(window), "--lang=fr");
  EXPECT_FALSE(make_webview_setup(window, nullptr).autoplay_without_gesture);
}

// Loopback never goes through a proxy, whatever arguments the settings give: a proxy the arguments
// name gets a bypass list with the loopback hosts, a bypass list of the settings' own keeps its
// rules and gains those it lacks, and the rule that would send loopback to the proxy is dropped.
struct LoopbackCase {
  const char* name;
  const char* own_arguments;
  const char* passed;
};

class LoopbackStaysDirect : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(LoopbackStaysDirect, InTheArgumentsPassed) {
  auto window = main_window();
  window.extra_runtime_arguments = GetParam().own_arguments;
  EXPECT_EQ(browser_arguments(window), GetParam().passed);
}

INSTANTIATE_TEST_SUITE_P(
    OwnArguments, LoopbackStaysDirect,
    ::testing::Values(LoopbackCase{"NoProxyNamed", "--lang=fr", "--lang=fr"},
                      LoopbackCase{"AProxyWithoutBypassList", "--proxy-server=http://p:1 --lang=fr",
                                   "--proxy-server=http://p:1 --lang=fr --proxy-bypass-list=localhost;127.0.0.1;[::1]"},
                      LoopbackCase{"ABypassListOfItsOwn",
                                   "--proxy-server=http://p:1 --proxy-bypass-list=*.corp;127.0.0.1",
                                   "--proxy-server=http://p:1 --proxy-bypass-list=*.corp;127.0.0.1;localhost;[::1]"},
                      LoopbackCase{"TheRuleThatProxiesLoopback",
                                   "--proxy-server=http://p:1 --proxy-bypass-list=<-loopback>;*.corp",
                                   "--proxy-server=http://p:1 --proxy-bypass-list=*.corp;localhost;127.0.0.1;[::1]"},
                      LoopbackCase{"AnEmptyBypassList", "--proxy-server=http://p:1 --proxy-bypass-list=",
                                   "--proxy-server=http://p:1 --proxy-bypass-list=localhost;127.0.0.1;[::1]"}),
    [](const ::testing::TestParamInfo<LoopbackCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmar::webview
