#include "platform/address.h"

#include <gtest/gtest.h>

namespace cairn::platform {
namespace {

TEST(CheckServiceAddress, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* address;
    const char* refusal;  // empty when accepted
  };
  const Case cases[] = {
      {"https://api.example.com/v1", ""},
      {"https://api.example.com:8443/", ""},
      {"http://127.0.0.1:8080/openai", ""},
      {"http://127.5.6.7/", ""},
      {"http://[::1]:9000/", ""},
      {"http://localhost:8080/", "plain http is accepted only to a literal loopback address"},
      {"http://10.0.0.1/", "plain http is accepted only to a literal loopback address"},
      {"http://[::ffff:127.0.0.1]/", "plain http is accepted only to a literal loopback address"},
      {"http://127.1/", "plain http is accepted only to a literal loopback address"},
      {"http://0x7f000001/", "plain http is accepted only to a literal loopback address"},
      {"http://2130706433/", "plain http is accepted only to a literal loopback address"},
      {"ftp://127.0.0.1/", "only https addresses are accepted"},
      {"file:///etc/passwd", "only https addresses are accepted"},
      {"https://user:secret@api.example.com/", "an address with user info is not accepted"},
      {"http://user@127.0.0.1/", "an address with user info is not accepted"},
      {"https://api.example.com/?key=1", "an address with a query or fragment is not accepted"},
      {"https://api.example.com/#top", "an address with a query or fragment is not accepted"},
      {"not an address", "not a valid address"},
      {"", "not a valid address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto checked = check_service_address(c.address);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(checked.has_value()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message, c.refusal);
    }
  }
}

}  // namespace
}  // namespace cairn::platform
