// The child-process facility's page operations, called as the launcher's own code may call them
// (the page is granted none of them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_backend.h"
#include "app/facilities/shell_facility.h"

namespace quillmar::app {
namespace {

using nlohmann::json;

// Web, mail and phone addresses go to the desktop's default handler; nothing else does, however
// long the text.
TEST(ProcessFacilityOpen, OnlyWebMailAndPhoneAddressesAreOpened) {
  const std::string refused = "invalid args for command shell.open: only http, https, mailto and tel addresses can be opened";
  const std::string very_long = "https://example.test/" + std::string(4 * 1024 * 1024, 'a');
  struct Case {
    std::string address;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://example.test/", true},  {"http://localhost:8787/x?y=1", true}, {"mailto:ana@example.test", true},
      {"tel:+4930123", true},           {very_long, true},                      {"https://", false},
      {"mailto:", false},               {"HTTPS://example.test/", false},       {"https://a b", false},
      {"https://a\tb", false},          {"https://a\nb", false},                {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},   {" https://example.test/", false},      {"", false},
      {"ftp://example.test/", false},   {very_long + " ", false},
  };
  for (const auto& c : cases) {
    auto facility = make_shell_facility();
    quillmar::testing::PageCaller caller;
    auto answer = caller.call(*facility, "open", json{{"path", c.address}});
    const std::string shown = c.address.substr(0, 40);
    ASSERT_TRUE(answer.has_value()) << shown;
    if (c.opened) {
      EXPECT_TRUE(answer->ok()) << shown << ": " << answer->error().message;
      EXPECT_EQ(caller.log->snapshot().back(), "open " + c.address) << shown;
    } else {
      ASSERT_FALSE(answer->ok()) << shown;
      EXPECT_EQ(answer->error().message, refused) << shown;
    }
  }
}

}  // namespace
}  // namespace quillmar::app
