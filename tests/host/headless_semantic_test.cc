// The semantic index's commands through the real program, without a model runner.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "headless_program.h"

namespace cairn::host {
namespace {

// The id "n.1" is refused while "n-1" is accepted, and the refusal doesn't keep the delete after
// it from being accepted. No language was set, so the error comes in Danish.
TEST_F(HeadlessProgram, IndexCommandsReachTheSemanticWorker) {
  const auto run = serve(
      R"({"id":1,"cmd":"queue_note_indexing","args":{"noteId":"n-1","title":"T","content":"tekst","updatedAt":5}})"
      "\n"
      R"({"id":2,"cmd":"queue_note_indexing","args":{"noteId":"n.1","title":"T","content":"tekst","updatedAt":5}})"
      "\n"
      R"({"id":3,"cmd":"delete_note_index","args":{"noteId":"n-1"}})"
      "\n");
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                R"({"id":1,"ok":null})",
                                R"({"id":2,"err":"Ugyldigt note-id."})",
                                R"({"id":3,"ok":null})",
                            }));
  // Looked for after the program has ended, which shows that the worker made its database under
  // the data folder and not just that the requests were accepted.
  EXPECT_TRUE(std::filesystem::exists(home_ / "data" / "zur.izavuredo.ravivev" / "semantic-index.sqlite3"));
}

// The entries under `root` (and `root` itself) whose permission bits are not 700 for a folder or 600
// for a file, as "<path> <octal bits>".
std::vector<std::string> open_to_others(const std::filesystem::path& root) {
  std::vector<std::string> found;
  // Any difference counts, also a mode that is stricter than expected: a file with 400 is reported
  // just like one with 644.
  auto check = [&found](const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at a link itself and not at its target. An entry that can't be examined is left
    // out of the result.
    if (::lstat(path.c_str(), &info) != 0) return;
    // The mask keeps the setuid, setgid and sticky bits too, so a folder with 2700 is reported and
    // not taken for 700.
    const unsigned bits = info.st_mode & 07777;
    if (bits == (S_ISDIR(info.st_mode) ? 0700u : 0600u)) return;
    // Four octal digits at most, as in 7777, and the closing zero fit in eight characters.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", bits);
    found.push_back(path.string() + " " + octal);
  };
  // The recursive iterator yields only what is below root, so root needs its own check.
  check(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) check(entry.path());
  return found;
}

// Both folders start as 755 and must end as 700, so the program has to tighten folders that
// already exist and not only create new ones with the right mode.
TEST_F(HeadlessProgram, TheDataFolderAndTheIndexAreTheUsersAlone) {
  // Folders an earlier version left open to others, and the usual desktop mask for the program.
  const auto data = home_ / "data" / "zur.izavuredo.ravivev";
  const auto config = home_ / "config" / "zur.izavuredo.ravivev";
  for (const auto& folder : {data, config}) {
    std::filesystem::create_directories(folder);
    // Set explicitly, because the mode that create_directories gives depends on the mask of the
    // test process.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
  }
  // The child process inherits this mask. With 022 a file created with the usual 666 would end as
  // 644, so a result of 600 has to come from the program itself. The old mask is put back right
  // after the run because it belongs to the whole test process.
  const mode_t saved_mask = ::umask(022);
  const auto run = serve(
      R"({"id":1,"cmd":"queue_note_indexing","args":{"noteId":"n-1","title":"T","content":"tekst","updatedAt":5}})"
      "\n");
  ::umask(saved_mask);
  EXPECT_EQ(lines(run.out), std::vector<std::string>{R"({"id":1,"ok":null})"});
  // Without this the permission checks could pass on a folder where no index was ever written.
  ASSERT_TRUE(std::filesystem::exists(data / "semantic-index.sqlite3"));
  // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
  // paths and their bits.
  EXPECT_EQ(open_to_others(data), std::vector<std::string>{});
  EXPECT_EQ(open_to_others(config), std::vector<std::string>{});
}

// The same failure is met twice, by request 3 after Danish was set and by request 5 after English
// was set, so the message has to be chosen when the request is answered and not when the index
// failed.
TEST_F(HeadlessProgram, WithoutItsFolderTheIndexIsUnavailableInTheLanguageSet) {
  // The data folder is there (without it the start ends), the index's model folder cannot be made.
  const auto data = home_ / "data" / "zur.izavuredo.ravivev";
  std::filesystem::create_directories(data);
  std::ofstream(data / "semantic-model-cache") << "a file where the model folder should be";
  // The clusters request waits until the worker has either answered or ended; it cannot answer here.
  const auto run =
      serve(R"({"id":1,"cmd":"set_language","args":{"language":"da"}})"
            "\n"
            R"({"id":2,"cmd":"get_semantic_clusters","args":{}})"
            "\n"
            R"({"id":3,"cmd":"queue_note_indexing","args":{"noteId":"n","title":"T","content":"c","updatedAt":1}})"
            "\n"
            R"({"id":4,"cmd":"set_language","args":{"language":"en"}})"
            "\n"
            R"({"id":5,"cmd":"delete_note_index","args":{"noteId":"n"}})"
            "\n");
  const auto answers = lines(run.out);
  ASSERT_EQ(answers.size(), 5u);
  // The answers are taken by position, so request 3 is at index 2 and request 5 at index 4.
  EXPECT_EQ(answers[2], R"({"id":3,"err":"Semantic index er ikke tilgængelig."})");
  EXPECT_EQ(answers[4], R"({"id":5,"err":"The semantic index isn't available."})");
  EXPECT_EQ(run.exit_code, 0);
}

// The model can't be loaded here, so this covers what each command gives without vectors: search
// falls back to keywords, while related notes and clusters come back empty.
TEST_F(HeadlessProgram, SearchStatusRelatedClustersAndGraphAnswer) {
  std::string input;
  const char* const kNotes[] = {"n1", "n2", "n3"};
  // All three index requests share id 0, so their answers fall on one key of the map below: nine
  // lines are answered but only the seven keys 0 to 6 remain.
  for (const char* id : kNotes) {
    input += std::string(R"({"id":0,"cmd":"queue_note_indexing","args":{"noteId":")") + id + R"(","title":"Kaffe )" +
             id + R"(","content":"kaffe og kage","updatedAt":1}})" + "\n";
  }
  // The spaces around the first query must not matter. The limits 0 and 99 lie outside the useful
  // range: 0 still gives one hit, and 99 gives the three notes there are.
  input += R"({"id":1,"cmd":"hybrid_search","args":{"query":"  kaffe  "}})"
           "\n"
           R"({"id":2,"cmd":"hybrid_search","args":{"query":"kaffe","limit":0}})"
           "\n"
           R"({"id":3,"cmd":"hybrid_search","args":{"query":"kaffe","limit":99}})"
           "\n"
           R"({"id":4,"cmd":"semantic_status","args":{}})"
           "\n"
           R"({"id":5,"cmd":"ai_related_notes","args":{"noteId":"n1"}})"
           "\n"
           R"({"id":6,"cmd":"get_semantic_clusters","args":{}})"
           "\n";
  const auto run = serve(input);
  std::map<int, json> answers;
  for (const auto& line : lines(run.out)) {
    const json answer = json::parse(line);
    answers[answer["id"].get<int>()] = answer;
  }
  ASSERT_EQ(answers.size(), 7u) << run.out;
  EXPECT_EQ(answers[0], json::parse(R"({"id":0,"ok":null})"));
  EXPECT_EQ(answers[1]["ok"].size(), 3u);
  EXPECT_EQ(answers[1]["ok"][0]["match_type"], "KEYWORD");
  EXPECT_EQ(answers[1]["ok"][0]["snippet"], "kaffe og kage");
  EXPECT_EQ(answers[2]["ok"].size(), 1u);
  EXPECT_EQ(answers[3]["ok"].size(), 3u);
  // All three notes count in total although none could be embedded, so indexed stays at 0 and the
  // state carries the reason.
  EXPECT_EQ(answers[4]["ok"],
            json::parse(R"({"modelId":"paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1","state":"error",)"
                        R"("error":"The embedding model couldn't be loaded: could not download config.json: )"
                        R"(Couldn't connect to server","indexed":0,"total":3})"));
  EXPECT_EQ(answers[5]["ok"]["tier"], "blocked");
  EXPECT_EQ(answers[5]["ok"]["why"], "local-unavailable");
  EXPECT_EQ(answers[5]["ok"]["hasVector"], false);
  EXPECT_EQ(answers[5]["ok"]["notes"], json::array());
  EXPECT_EQ(answers[6]["ok"], json::array());
  // The exact text of a keyword hit: rank 1 scores 1/61 in single precision.
  EXPECT_NE(run.out.find(R"("score":0.016393442,"match_type":"KEYWORD","similarity":0.0)"), std::string::npos);
}

// With nothing indexed the graph is still an object with both of its lists, empty and not null, so
// a reader can go through them without a special case.
TEST_F(HeadlessProgram, AnEmptyIndexHasNoClustersAndAnEmptyGraph) {
  const auto run = serve(R"({"id":1,"cmd":"get_semantic_clusters","args":{}})"
                         "\n"
                         R"({"id":2,"cmd":"get_knowledge_graph","args":{}})"
                         "\n");
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                R"({"id":1,"ok":[]})",
                                R"({"id":2,"ok":{"nodes":[],"edges":[]}})",
                            }));
}

// Only note "a" counts after the first sync: "b" is in the same open folder, but its kind is pdf.
// The second sync has a folder without an id and an empty note list; had any of it been applied
// the count would drop to 0, yet it stays at 1.
TEST_F(HeadlessProgram, ScopeSyncReplacesTheScopeAndABadListKeepsIt) {
  const auto run = serve(R"({"id":1,"cmd":"ai_scope_count","args":{}})"
                         "\n"
                         R"({"id":2,"cmd":"ai_scope_sync","args":{"folders":[{"id":"f","aiAccess":true}],)"
                         R"("notes":[{"id":"a","folderId":"f"},{"id":"b","folderId":"f","kind":"pdf"}]}})"
                         "\n"
                         R"({"id":3,"cmd":"ai_scope_sync","args":{"folders":[{"aiAccess":true}],"notes":[]}})"
                         "\n"
                         R"({"id":4,"cmd":"ai_scope_count","args":{}})"
                         "\n");
  EXPECT_EQ(lines(run.out),
            (std::vector<std::string>{
                R"({"id":1,"ok":0})",
                R"({"id":2,"ok":1})",
                R"({"id":3,"err":"invalid args `folders` for command `ai_scope_sync`: missing field `id`"})",
                R"({"id":4,"ok":1})",
            }));
}

}  // namespace
}  // namespace cairn::host
