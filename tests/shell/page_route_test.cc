// Which addresses a window may show: routes of the application's page, and nothing outside it.

#include "shell/page_route.h"

#include <gtest/gtest.h>

namespace cairn::shell {
namespace {

TEST(PageRoute, RoutesResolveWithinThePageAndEverythingElseIsRefused) {
  const struct {
    const char* page;
    const char* route;
    const char* resolved;  // null: refused
  } cases[] = {
      {"cairn://localhost/", "", "cairn://localhost/"},
      {"cairn://localhost/", "#/canvas/n1", "cairn://localhost/#/canvas/n1"},
      {"cairn://localhost/", "/canvas?id=n1", "cairn://localhost/canvas?id=n1"},
      {"cairn://localhost/", "index.html#/x", "cairn://localhost/index.html#/x"},
      {"cairn://localhost/", "../../etc/passwd", "cairn://localhost/etc/passwd"},
      {"cairn://localhost/", "cairn://localhost/drawing", "cairn://localhost/drawing"},
      {"cairn://localhost/plugins.html", "windows.html?w=d", "cairn://localhost/windows.html?w=d"},
      {"http://localhost:1420", "#/c", "http://localhost:1420/#/c"},
      {"cairn://localhost/", "https://example.com/", nullptr},
      {"cairn://localhost/", "//example.com/x", nullptr},
      {"cairn://localhost/", "javascript:alert(1)", nullptr},
      {"cairn://localhost/", "file:///etc/passwd", nullptr},
      {"cairn://localhost/", "cairn://localhost.example.com/", nullptr},
      {"cairn://localhost/", "cairn://user@localhost/", nullptr},
      {"cairn://localhost/", "a b", "cairn://localhost/a%20b"},
      {"http://localhost:1420", "http://localhost:14200/", nullptr},
      {"http://localhost:1420", "http://localhost/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " + " + c.route);
    const auto resolved = resolve_page_route(c.page, c.route);
    if (c.resolved == nullptr) {
      ASSERT_FALSE(resolved.has_value()) << *resolved;
      // The message quotes the route as it was given, not a resolved form.
      EXPECT_EQ(resolved.error().message,
                "the address \"" + std::string(c.route) + "\" is not a route of the application's page");
    } else {
      ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
      EXPECT_EQ(*resolved, c.resolved);
      // Ties the two functions together: an address that resolve_page_route hands out must also
      // pass is_page_address.
      EXPECT_TRUE(is_page_address(c.page, *resolved));
    }
  }
}

}  // namespace
}  // namespace cairn::shell
