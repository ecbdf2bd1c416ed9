// The model files in the cache: fetched once from the hub when missing, each put in place only when it
// has arrived whole and passes its check, fetched again when found damaged, and never asked for again
// once all are there.

#include "encoder/model_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "encoder/sentence_encoder.h"
#include "support/file_text.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace cairn::encoder {
namespace {

using cairn::testing::http_reply;
using cairn::testing::LoopbackHttpServer;
using cairn::testing::RecordedRequest;
using cairn::testing::ScriptedReply;

const std::filesystem::path kFixtures = std::filesystem::path(__FILE__).parent_path() / "fixtures" / "encoder";
// The closing slash matters: serve_file appends a bare file name to this text, and the expected
// request targets are the two joined, as in `/repo/resolve/main/config.json`.
constexpr const char* kRepo = "/repo/resolve/main/";

using cairn::testing::read_file;

// The hub's three files: the fixture's tiny model.
std::map<std::string, std::string> hub_files() {
  // The map sorts by name, which puts the weights before the tokenizer. Files are fetched in
  // another order, config, tokenizer, weights, so a test must not read the order off this map. The
  // fixtures are read from disk anew on each call.
  return {{"config.json", read_file(kFixtures / "bert" / "config.json")},
          {"model.safetensors", read_file(kFixtures / "bert" / "model.safetensors")},
          {"sentencepiece.bpe.model", read_file(kFixtures / "sentencepiece.bpe.model")}};
}

// Answers the three files under kRepo with their fixture bytes and everything else with 404. The
// name is what follows the last slash, and the whole target must then equal kRepo plus that name:
// `/store/config.json` yields the known name `config.json` but the wrong path, and
// `model.safetensors?download=2` keeps its query and so is no known name.
ScriptedReply serve_file(const RecordedRequest& request) {
  const auto files = hub_files();
  const std::string name = request.target.substr(request.target.rfind('/') + 1);
  if (request.target != kRepo + name || !files.contains(name)) return http_reply(404, "Entry not found");
  return http_reply(200, files.at(name), {{"Content-Type", "application/octet-stream"}});
}

// Sets the address and the time limit and leaves whatever else a ModelSource holds at its default.
// The folder names the tests expect in the cache are therefore not chosen here and have to change
// together with the code that does choose them.
ModelSource source_at(const std::string& base_url) {
  ModelSource source;
  source.base_url = base_url;
  source.time_limit_per_file = std::chrono::seconds(10);
  return source;
}

// Requests as `GET /path`, in the order the server gives them. Comparing the whole list also
// checks the count, so a repeated or needless request fails a test even when the files end up
// right.
std::vector<std::string> targets(const LoopbackHttpServer& server) {
  std::vector<std::string> result;
  for (const auto& request : server.requests()) result.push_back(request.method + " " + request.target);
  return result;
}

// A folder that does not exist lists as empty, so a refusal that comes before the folder is made
// and one that comes after it compare the same. Leftovers under other names, such as a `.tmp`, are
// listed too.
std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // A directory iterator promises no order, and the callers compare with lists written in name
  // order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ModelFiles, FetchesMissingFilesOnceAndLaterStartsNeedNoNetwork) {
  cairn::testing::TempDir cache;
  {
    // The server lives for this block, so the end of the block is what takes the hub away before
    // the second call.
    LoopbackHttpServer hub(serve_file);
    auto folder = ensure_model_files(cache.path(), source_at(hub.base_url() + kRepo));
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(*folder, cache / "paraphrase-multilingual-MiniLM-L12-v2" / "main");
    // The order is pinned here: later tests count on the weights coming last, when a failure
    // leaves the other two files in place.
    EXPECT_EQ(targets(hub), (std::vector<std::string>{"GET /repo/resolve/main/config.json",
                                                      "GET /repo/resolve/main/sentencepiece.bpe.model",
                                                      "GET /repo/resolve/main/model.safetensors"}));
    for (const auto& [name, bytes] : hub_files()) EXPECT_EQ(read_file(*folder / name), bytes) << name;
  }
  // The hub is gone and nothing listens where it was: the cache alone serves the next start.
  auto again = ensure_model_files(cache.path(), source_at(LoopbackHttpServer::closed_port_url() + kRepo));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  auto encoder = SentenceEncoder::load(*again, 512);
  ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
  EXPECT_EQ(encoder->dimension(), 16u);
}

TEST(ModelFiles, FetchesOnlyWhatIsMissing) {
  cairn::testing::TempDir cache;
  const auto folder = cache / "paraphrase-multilingual-MiniLM-L12-v2" / "main";
  std::filesystem::create_directories(folder);
  // The stream is a temporary that closes at the end of the statement, so the bytes are written
  // out before ensure_model_files looks. Real fixture contents are needed: a file that fails its
  // check would be fetched again and add a request to the list below.
  std::ofstream(folder / "config.json") << hub_files().at("config.json");
  std::ofstream(folder / "sentencepiece.bpe.model") << hub_files().at("sentencepiece.bpe.model");
  LoopbackHttpServer hub(serve_file);
  auto fetched = ensure_model_files(cache.path(), source_at(hub.base_url() + kRepo));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_EQ(targets(hub), std::vector<std::string>{"GET /repo/resolve/main/model.safetensors"});
}

// A Location is resolved against the address that answered it, as a browser would.
TEST(ModelFiles, FollowsTheHubsRedirectToItsContentStore) {
  // The third case starts from `/repo/resolve/main/model.safetensors`: dropping the file name
  // leaves `/repo/resolve/main/`, two steps up leave `/repo/`, and the rest gives
  // `/repo/store/abc`.
  const struct {
    const char* name;
    std::string location;
    std::string target;  // where the file is then asked for
  } cases[] = {
      {"another path on the same host", "/store/abc?signature=x", "/store/abc?signature=x"},
      {"a query only keeps the file", "?download=2", "/repo/resolve/main/model.safetensors?download=2"},
      {"a relative path", "../../store/abc", "/repo/store/abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cairn::testing::TempDir cache;
    LoopbackHttpServer hub([&](const RecordedRequest& request) {
      // The match is on the exact target, so the query-only case, which returns to the same path
      // with `?download=2`, gets past this line and is not redirected again.
      if (request.target == "/repo/resolve/main/model.safetensors") {
        return http_reply(302, "", {{"Location", c.location}});
      }
      // This has to come before serve_file, which knows none of the redirected targets and would
      // answer 404.
      if (request.target == c.target) return http_reply(200, hub_files().at("model.safetensors"));
      return serve_file(request);
    });
    auto folder = ensure_model_files(cache.path(), source_at(hub.base_url() + kRepo));
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(read_file(*folder / "model.safetensors"), hub_files().at("model.safetensors"));
    EXPECT_EQ(targets(hub).back(), "GET " + c.target);
  }
}

TEST(ModelFiles, AFailedOrInterruptedDownloadLeavesNoFileThatCouldBeTakenForTheModel) {
  // The header promises 1000 bytes and 10 follow, so a client that looked at the status alone
  // would take this for a success.
  const std::string cut_body =
      "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(10, 'x');
  struct {
    const char* name;
    std::function<ScriptedReply(const RecordedRequest&)> weights_reply;
    std::string error;
  } const cases[] = {
      {"not found", [](const RecordedRequest&) { return http_reply(404, "Entry not found"); },
       "could not download model.safetensors: HTTP status 404"},
      {"cut off mid-body", [&](const RecordedRequest&) { return ScriptedReply{cut_body}; },
       "could not download model.safetensors: Transferred a partial file"},
      {"closed without a word", [](const RecordedRequest&) { return ScriptedReply{""}; },
       "could not download model.safetensors: Server returned nothing (no headers, no data)"},
      {"redirect without a location", [](const RecordedRequest&) { return http_reply(302, ""); },
       "could not download model.safetensors: a redirect without a location"},
      {"redirect to itself",
       [](const RecordedRequest& request) {
         // Pointing back at the requested target gives the same answer on every hop, so a limit on
         // redirects has to end the chain.
         return http_reply(307, "", {{"Location", request.target}});
       },
       "could not download model.safetensors: too many redirects"},
      {"redirect off loopback http",
       [](const RecordedRequest&) {
         return http_reply(302, "", {{"Location", "https://store.example/x"}});
       },
       "could not download model.safetensors: a redirect to another scheme"},
  };
  for (const auto& c : cases) {
    // A failed ASSERT leaves the whole test, so the cases after it do not run; the trace tells
    // which one it was.
    SCOPED_TRACE(c.name);
    cairn::testing::TempDir cache;
    LoopbackHttpServer hub([&](const RecordedRequest& request) {
      if (request.target.ends_with("model.safetensors")) return c.weights_reply(request);
      return serve_file(request);
    });
    auto folder = ensure_model_files(cache.path(), source_at(hub.base_url() + kRepo));
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, c.error);
    // The two files that did arrive whole stay; the weights left neither a file nor a .tmp.
    EXPECT_EQ(folder_listing(cache / "paraphrase-multilingual-MiniLM-L12-v2" / "main"),
              (std::vector<std::string>{"config.json", "sentencepiece.bpe.model"}));
  }
}

TEST(ModelFiles, ANextTryAfterAnInterruptedDownloadFetchesTheFileAgain) {
  cairn::testing::TempDir cache;
  {
    // This hub serves two files whole and cuts the weights at 10 of 1000 bytes, so the cache holds
    // the config and the tokenizer when the second hub takes over.
    LoopbackHttpServer cutting([](const RecordedRequest& request) {
      if (request.target.ends_with("model.safetensors")) {
        return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'x')};
      }
      return serve_file(request);
    });
    ASSERT_FALSE(ensure_model_files(cache.path(), source_at(cutting.base_url() + kRepo)).has_value());
  }
  LoopbackHttpServer hub(serve_file);
  auto folder = ensure_model_files(cache.path(), source_at(hub.base_url() + kRepo));
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  // One request shows two things: the files kept from the failed try are not fetched again, and
  // the cut download did not pass for a finished one.
  EXPECT_EQ(targets(hub), std::vector<std::string>{"GET /repo/resolve/main/model.safetensors"});
  EXPECT_EQ(read_file(*folder / "model.safetensors"), hub_files().at("model.safetensors"));
}

TEST(ModelFiles, RefusesAHubItMayNotReachWithoutAsking) {
  // The first case fails at the closed port, while fetching the first file. The other two fail on
  // the address itself, which is why their errors name no file; the ftp one shows that a loopback
  // host does not excuse another scheme.
  struct {
    const char* name;
    std::string base_url;
    std::string error;
  } const cases[] = {
      {"no hub at all", LoopbackHttpServer::closed_port_url() + kRepo,
       "could not download config.json: Couldn't connect to server"},
      {"plain http off loopback", "http://hub.example/repo/resolve/main/",
       "model hub address refused: plain http is accepted only to a literal loopback address"},
      {"another scheme", "ftp://127.0.0.1/repo/", "model hub address refused: only https addresses are accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cairn::testing::TempDir cache;
    auto folder = ensure_model_files(cache.path(), source_at(c.base_url));
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, c.error);
    // config.json is the first file, so when it cannot be fetched nothing at all may be in the
    // folder.
    EXPECT_EQ(folder_listing(cache / "paraphrase-multilingual-MiniLM-L12-v2" / "main"), std::vector<std::string>{});
  }
}

// What a network portal answers in place of any file it intercepts.
constexpr const char* kPortalPage = "<!DOCTYPE html><html><body>Sign in to use this network</body></html>";

// Damaged stand-ins for the hub's files and what each fails its check with. The fixture's weights are
// a 3856-byte header and 60800 bytes of data, whose last tensor, `pooler.dense.weight`, spans
// [59776, 60800].
struct Damage {
  const char* name;
  std::string file;
  std::string bytes;
  std::string text;
};

std::vector<Damage> damaged_files() {
  auto config = nlohmann::json::parse(hub_files().at("config.json"));
  // What remains is still valid JSON, so it gets past the parser and fails on the missing field
  // instead.
  config.erase("vocab_size");
  std::string cut_weights = hub_files().at("model.safetensors");
  // Cutting 100 of the 60800 data bytes leaves 60700, and since the header is untouched, the last
  // tensor's end at 60800 now lies outside the file.
  cut_weights.resize(cut_weights.size() - 100);
  const std::string whole_config = hub_files().at("config.json");
  // The order counts: a later test takes the first entry as the damaged config.json. The 13-byte
  // weights need their length given because a plain C string would end at the first zero byte;
  // they state a header of 5 bytes and hold `{nope`.
  return {
      {"config.json cut short", "config.json", whole_config.substr(0, whole_config.size() / 2),
       "the model configuration is not valid JSON"},
      {"config.json as a portal's page", "config.json", kPortalPage, "the model configuration is not valid JSON"},
      {"config.json without a field the encoder needs", "config.json", config.dump(), "missing field `vocab_size`"},
      {"a tokenizer that does not load", "sentencepiece.bpe.model", kPortalPage, "not a SentencePiece model"},
      {"weights with a header that is not JSON", "model.safetensors", std::string("\x05\0\0\0\0\0\0\0{nope", 13),
       "the header is not valid JSON"},
      {"weights cut short", "model.safetensors", cut_weights,
       "tensor `pooler.dense.weight`: data offsets [59776, 60800] run past the end of the file (60700 bytes of "
       "data)"},
      {"weights with bytes past the last tensor", "model.safetensors",
       hub_files().at("model.safetensors") + std::string(16, '\0'),
       "the file holds 60816 bytes of data, its header describes 60800"},
  };
}

// The hub's three files in the cache, one of them replaced by the damaged stand-in.
void put_model_files(const std::filesystem::path& folder, const Damage& damage) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : hub_files()) {
    std::ofstream(folder / name, std::ios::binary) << (name == damage.file ? damage.bytes : bytes);
  }
}

TEST(ModelFiles, ADownloadThatFailsItsCheckIsRefusedAndNothingTakesItsName) {
  // Files come config, tokenizer, weights: the ones before the damaged file arrived and stay.
  const std::map<std::string, std::vector<std::string>> kept = {
      {"config.json", {}},
      {"sentencepiece.bpe.model", {"config.json"}},
      {"model.safetensors", {"config.json", "sentencepiece.bpe.model"}}};
  for (const auto& damage : damaged_files()) {
    SCOPED_TRACE(damage.name);
    cairn::testing::TempDir cache;
    // The reply is whole and its length right: only the check can tell.
    LoopbackHttpServer hub([&](const RecordedRequest& request) {
      if (request.target == kRepo + damage.file) return http_reply(200, damage.bytes, {{"Content-Type", "text/html"}});
      return serve_file(request);
    });
    auto folder = ensure_model_files(cache.path(), source_at(hub.base_url() + kRepo));
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, "could not download " + damage.file + ": " + damage.text);
    EXPECT_EQ(folder_listing(cache / "paraphrase-multilingual-MiniLM-L12-v2" / "main"), kept.at(damage.file));
  }
}

TEST(ModelFiles, ADamagedFileInTheCacheIsFetchedAgainInTheSameLoad) {
  for (const auto& damage : damaged_files()) {
    SCOPED_TRACE(damage.name);
    cairn::testing::TempDir cache;
    const auto folder = cache / "paraphrase-multilingual-MiniLM-L12-v2" / "main";
    put_model_files(folder, damage);
    LoopbackHttpServer hub(serve_file);

    auto loaded = ensure_model_files(cache.path(), source_at(hub.base_url() + kRepo));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    // One request, for the damaged file alone: the two whole files passed their check and stay as
    // they are.
    EXPECT_EQ(targets(hub), std::vector<std::string>{"GET /repo/resolve/main/" + damage.file});
    EXPECT_EQ(read_file(folder / damage.file), hub_files().at(damage.file));
    auto encoder = SentenceEncoder::load(*loaded, 512);
    ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
  }
}

TEST(ModelFiles, ADamagedFileTheHubCannotReplaceIsGoneUntilALaterTry) {
  const Damage damage = damaged_files().front();  // config.json cut short
  cairn::testing::TempDir cache;
  const auto folder = cache / "paraphrase-multilingual-MiniLM-L12-v2" / "main";
  put_model_files(folder, damage);

  auto offline = ensure_model_files(cache.path(), source_at(LoopbackHttpServer::closed_port_url() + kRepo));
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error().message, "could not download config.json: Couldn't connect to server");
  // The damaged file goes even though no replacement arrived, so the next call finds a missing
  // file rather than a bad one.
  EXPECT_FALSE(std::filesystem::exists(folder / damage.file));

  LoopbackHttpServer hub(serve_file);
  auto later = ensure_model_files(cache.path(), source_at(hub.base_url() + kRepo));
  ASSERT_TRUE(later.has_value()) << later.error().message;
  EXPECT_EQ(targets(hub), std::vector<std::string>{"GET /repo/resolve/main/config.json"});
}

}  // namespace
}  // namespace cairn::encoder
