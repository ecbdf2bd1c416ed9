// The semantic index with the real sentence encoder, through the real program: a tiny model in the
// model cache (encoder/meaning_model.h) is loaded without any network, the status reaches "ready",
// and a query finds a note by meaning alone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "encoder/meaning_model.h"
#include "support/loopback_http_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::host {
namespace {

using nlohmann::json;

// Each test gets its own fixture object, so its own home_: a model one test writes into the cache
// can't be found by the other.
class HeadlessEncoder : public ::testing::Test {
 protected:
  // Runs the program to its end and keys the answers by id, so the checks don't depend on the
  // order they came in. Of two answers with one id the later wins, and a line that isn't JSON
  // throws and fails the test.
  std::map<int, json> serve(const std::string& input) {
    const auto run = cairn::testing::run_program(
        {CAIRN_NOTE_BINARY, "--headless"}, input,
        {{"XDG_DATA_HOME", (home_ / "data").string()},
         {"XDG_CONFIG_HOME", (home_ / "config").string()},
         {"CAIRN_MODEL_HUB_BASE_URL", cairn::testing::LoopbackHttpServer::closed_port_url() + "/resolve/main/"}});
    std::map<int, json> answers;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      const json answer = json::parse(line);
      answers[answer["id"].get<int>()] = answer;
    }
    return answers;
  }

  // Lies under the folder passed as XDG_DATA_HOME, so a model written here before serve() is the
  // one the program finds.
  std::filesystem::path model_folder() const {
    return home_ / "data" / "zur.izavuredo.ravivev" / "semantic-model-cache" / "paraphrase-multilingual-MiniLM-L12-v2" /
           "main";
  }

  cairn::testing::TempDir home_;
};

// The query "car" shares no word with either note's title or content, so a keyword match can't
// stand in for a match by meaning.
constexpr const char* kNotesAndQuery =
    R"({"id":1,"cmd":"queue_note_indexing","args":{"noteId":"n-car","title":"Garage","content":"automobile repair","updatedAt":1}})"
    "\n"
    R"({"id":2,"cmd":"queue_note_indexing","args":{"noteId":"n-bread","title":"Kitchen","content":"fresh bread oven","updatedAt":1}})"
    "\n"
    R"({"id":3,"cmd":"hybrid_search","args":{"query":"car"}})"
    "\n"
    R"({"id":4,"cmd":"semantic_status","args":{}})"
    "\n";

TEST_F(HeadlessEncoder, WithTheModelInTheCacheAQueryFindsANoteByMeaning) {
  ASSERT_NO_FATAL_FAILURE(encoder::testing::write_meaning_model(model_folder()));
  auto answers = serve(kNotesAndQuery);
  // Checked before the lookups below, because operator[] on a missing id would quietly add a null
  // answer.
  ASSERT_EQ(answers.size(), 4u);
  const json& hits = answers[3]["ok"];
  ASSERT_EQ(hits.size(), 1u) << answers[3];
  EXPECT_EQ(hits[0]["note_id"], "n-car");
  EXPECT_EQ(hits[0]["match_type"], "SEMANTIC");
  EXPECT_NEAR(hits[0]["similarity"].get<double>(), 1.0, 1e-5);
  EXPECT_EQ(answers[4]["ok"]["state"], "ready");
  EXPECT_EQ(answers[4]["ok"]["error"], nullptr);
  // Both notes were embedded, so the bread note is missing from the hits because of its meaning
  // and not because it was never indexed.
  EXPECT_EQ(answers[4]["ok"]["indexed"], 2);
}

TEST_F(HeadlessEncoder, WithoutTheModelAndWithoutAHubTheIndexWorksOnKeywords) {
  auto answers = serve(kNotesAndQuery);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3]["ok"], json::array());
  EXPECT_EQ(answers[4]["ok"]["state"], "error");
  EXPECT_EQ(answers[4]["ok"]["error"],
            "The embedding model couldn't be loaded: could not download config.json: Couldn't connect to server");
  EXPECT_EQ(answers[4]["ok"]["indexed"], 0);
  // A failed download must not leave its partial file in the cache folder.
  EXPECT_FALSE(std::filesystem::exists(model_folder() / "config.json.tmp"));
}

}  // namespace
}  // namespace cairn::host
