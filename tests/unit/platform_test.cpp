/*
 * Checks split_host_port and the hex helpers of the platform layer: parsing by what it accepts and
 * rejects, hex output by its length, its alphabet and its digits.
 */
#include <gtest/gtest.h>

#include "platform/net.h"
#include "platform/random.h"

namespace quillmar::platform {
namespace {

TEST(SplitHostPort, TakesThePortAfterTheLastColon) {
  auto probe = split_host_port("127.0.0.1:8787");
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->host, "127.0.0.1");
  EXPECT_EQ(probe->port, 8787);
  EXPECT_EQ(split_host_port("h:0")->port, 0);
  // Only the last colon splits, so earlier colons stay in the host.
  EXPECT_EQ(split_host_port("a:b:65535")->host, "a:b");
  // Each one lacks a valid port: none, an empty one, one past 65535, a sign, trailing text or a
  // space.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "h:65536", "h:-1", "h:80x", "h: 80"}) {
    EXPECT_FALSE(split_host_port(bad).ok()) << bad;
  }
}

TEST(SecureRandom, HexTextHasTwoDigitsPerByteAndKeysDiffer) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_text(bytes, sizeof bytes), "000fa5ff");
  auto first = secure_random_hex(16), second = secure_random_hex(16);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace quillmar::platform
