/*
 * Feeds title and address pairs to number_web_sources and checks the numbered list that comes
 * back, then the JSON written for one source. Addresses decide what is kept, while titles are only
 * tidied.
 */
#include "cloud/web_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cairn::cloud {
namespace {

TEST(WebSources, KeepsHttpsOnceEachNumberedInOrder) {
  const std::string title_130(130, 't');
  const std::string title_120(120, 't');
  // The cut comes after the trim, so a blank at character 120 stays.
  const std::string title_with_blank_at_120 = std::string(119, 'x') + " y";
  // The second pair repeats the first address once blanks are trimmed, so it goes and the first
  // title stays. Dropped pairs use up no number, which is why d.test gets 2. The scheme is matched
  // in lower case only.
  const std::vector<CitationPair> pairs = {
      {.title = "  Første  ", .url = " https://a.test/1 "},
      {.title = "Igen", .url = "https://a.test/1"},
      {.title = "Usikker", .url = "http://b.test/"},
      {.title = "Store bogstaver", .url = "HTTPS://c.test/"},
      {.title = "Intet", .url = ""},
      {.title = title_130, .url = "https://d.test/"},
      {.title = " \u3000", .url = "https://e.test/"},
      {.title = title_with_blank_at_120, .url = "https://f.test/"},
      {.title = "æøå", .url = "https://g.test/"},
  };
  // A title of nothing but blanks, the wide U+3000 among them, is replaced by Kilde.
  const std::vector<WebSource> expected = {
      {.n = 1, .title = "Første", .url = "https://a.test/1"},
      {.n = 2, .title = title_120, .url = "https://d.test/"},
      {.n = 3, .title = "Kilde", .url = "https://e.test/"},
      {.n = 4, .title = std::string(119, 'x') + " ", .url = "https://f.test/"},
      {.n = 5, .title = "æøå", .url = "https://g.test/"},
  };
  EXPECT_EQ(number_web_sources(pairs), expected);
}

TEST(WebSources, StopsAtEight) {
  std::vector<CitationPair> pairs;
  // All twelve addresses differ, so only the limit can shorten the list.
  for (int i = 1; i <= 12; ++i) pairs.push_back({.title = "T", .url = "https://s.test/" + std::to_string(i)});
  const std::vector<WebSource> sources = number_web_sources(pairs);
  ASSERT_EQ(sources.size(), 8u);
  EXPECT_EQ(sources.back().n, 8u);
  EXPECT_EQ(sources.back().url, "https://s.test/8");
}

TEST(WebSources, WrittenWithKeysInDeclaredOrder) {
  EXPECT_EQ(web_source_json({.n = 2, .title = "Titel", .url = "https://a.test/"}).dump(),
            R"({"n":2,"title":"Titel","url":"https://a.test/"})");
}

}  // namespace
}  // namespace cairn::cloud
