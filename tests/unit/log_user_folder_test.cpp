/*
 * Checks how local_app_data_folder picks the per-user data folder, using a table of cases and then
 * once against the real process environment. Each table case feeds the function an injected
 * UserEnv, built from the case's variable map and its account home. The cases expect this order:
 * an absolute XDG_DATA_HOME is used with any trailing slash dropped. Otherwise an absolute HOME
 * gets "/.local/share" appended, and failing that the account's home does. Empty or relative
 * values are skipped, and when nothing usable is left the function must fail with one fixed
 * message.
 */
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/user_folders.h"

namespace quillmar::platform {
namespace {

// name becomes the generated test's suffix; an unset account_home means the account records no
// home folder.
struct FolderCase {
  const char* name;
  std::map<std::string, std::string> variables;
  std::optional<std::string> account_home;
  std::optional<std::string> expected;  // none: can't be determined
};

class UserDataFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(UserDataFolderTest, FollowsTheXdgRules) {
  const FolderCase& c = GetParam();
  // Both lambdas capture the case by reference, which holds because they are only called inside
  // local_app_data_folder during this test body.
  UserEnv env{[&](const char* name) -> std::optional<std::string> {
                auto it = c.variables.find(name);
                if (it == c.variables.end()) return std::nullopt;
                return it->second;
              },
              [&] { return c.account_home; }};
  auto folder = local_app_data_folder(env);
  if (c.expected) {
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder.value(), *c.expected);
  } else {
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message,
              "the per-user data folder can't be determined: neither XDG_DATA_HOME nor HOME names an absolute "
              "folder, and the user account records no home folder");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserDataFolderTest,
    testing::Values(
        FolderCase{"DataHomeWins", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/ann"}}, "/home/acc", "/x/data"},
        FolderCase{"DataHomeTrailingSlashDropped", {{"XDG_DATA_HOME", "/x/data/"}}, std::nullopt, "/x/data"},
        FolderCase{"RelativeDataHomeIgnored", {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/ann"}}, std::nullopt,
                   "/home/ann/.local/share"},
        FolderCase{"EmptyDataHomeIgnored", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/ann"}}, std::nullopt,
                   "/home/ann/.local/share"},
        FolderCase{"HomeWithTrailingSlash", {{"HOME", "/home/ann/"}}, std::nullopt, "/home/ann/.local/share"},
        FolderCase{"RootHome", {{"HOME", "/"}}, std::nullopt, "/.local/share"},
        FolderCase{"UnsetHomeFallsBackToTheAccount", {}, "/home/acc", "/home/acc/.local/share"},
        FolderCase{"RelativeHomeFallsBackToTheAccount", {{"HOME", "ann"}}, "/home/acc", "/home/acc/.local/share"},
        FolderCase{"NothingUsable", {{"XDG_DATA_HOME", "rel"}, {"HOME", ""}}, std::nullopt, std::nullopt},
        FolderCase{"AccountHomeRelative", {}, "nowhere", std::nullopt}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// The prior value is restored before the assertions, so a failing ASSERT, which returns at once,
// cannot leave XDG_DATA_HOME changed for later tests.
TEST(UserDataFolder, RealLookupReadsTheProcessEnvironment) {
  std::optional<std::string> saved;
  if (const char* old = std::getenv("XDG_DATA_HOME")) saved = old;
  ::setenv("XDG_DATA_HOME", "/tmp/quillmar-data-home", 1);
  auto folder = local_app_data_folder();
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(folder.value(), "/tmp/quillmar-data-home");
}

}  // namespace
}  // namespace quillmar::platform
