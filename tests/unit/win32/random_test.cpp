// Random bytes from the system's preferred generator (BCryptGenRandom).
#include <string>

#include <gtest/gtest.h>

#include "platform/random.h"

namespace quillmar::platform {
namespace {

TEST(Win32SecureRandom, GivesLowerCaseHexOfTheAskedLengthAndNeverTheSameTwice) {
  auto first = secure_random_hex(32);
  auto second = secure_random_hex(32);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << first.value();
  EXPECT_NE(first.value(), second.value());
  EXPECT_EQ(secure_random_hex(0).value(), "");
}

}  // namespace
}  // namespace quillmar::platform
