// The proxy the web view uses, from the environment: the user's proxy for every other host, never
// for the loopback names.
#include "backend/gtk/gtk_web_context.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quillmar::backend::gtk {
namespace {

struct ProxyCase {
  const char* name;
  std::map<std::string, std::string> environment;
  bool from_environment;
  const char* all;
  const char* http;
  const char* https;
  std::vector<std::string> ignore;
};

class ProxyPlanTest : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyPlanTest, KeepsTheUsersProxyAndLeavesLoopbackAlone) {
  const ProxyCase& c = GetParam();
  const ProxyPlan plan = proxy_plan([&](const char* name) -> const char* {
    auto it = c.environment.find(name);
    return it == c.environment.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(plan.from_environment, c.from_environment);
  auto text = [](const std::optional<std::string>& value) { return value ? *value : std::string("(none)"); };
  EXPECT_EQ(text(plan.all), c.all);
  EXPECT_EQ(text(plan.http), c.http);
  EXPECT_EQ(text(plan.https), c.https);
  EXPECT_EQ(plan.ignore, c.ignore);
}

const std::vector<std::string> LOOPBACK = {"localhost", "127.0.0.1", "::1"};

INSTANTIATE_TEST_SUITE_P(
    Environments, ProxyPlanTest,
    testing::Values(
        ProxyCase{"NoProxyKeepsTheSystemsSettings", {}, false, "(none)", "(none)", "(none)", LOOPBACK},
        ProxyCase{"HttpProxyWithoutNoProxy", {{"http_proxy", "http://proxy.example:3128"}}, true, "(none)",
                  "http://proxy.example:3128", "(none)", LOOPBACK},
        ProxyCase{"UpperCaseNamesAndAnAddressWithoutScheme",
                  {{"HTTPS_PROXY", "proxy.example:8080"}, {"ALL_PROXY", "socks5://s.example:1080"}}, true,
                  "socks5://s.example:1080", "(none)", "http://proxy.example:8080", LOOPBACK},
        ProxyCase{"LowerCaseWinsOverUpperCase", {{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:2"}}, true,
                  "(none)", "http://low:1", "(none)", LOOPBACK},
        ProxyCase{"NoProxysHostsComeFirst",
                  {{"http_proxy", "http://p:1"}, {"no_proxy", " intranet.example, .corp ,,10.0.0.0/8"}}, true, "(none)",
                  "http://p:1", "(none)", {"intranet.example", ".corp", "10.0.0.0/8", "localhost", "127.0.0.1", "::1"}},
        ProxyCase{"EmptyValuesCountAsUnset", {{"http_proxy", ""}, {"HTTP_PROXY", ""}}, false, "(none)", "(none)",
                  "(none)", LOOPBACK}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmar::backend::gtk
