#include "updater/updater_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "plugins/updater_worker.h"
#include "support/file_text.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "updater/update_signer.h"

namespace cairn::updater {
namespace {

namespace fs = std::filesystem;
using testing::http_reply;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::UpdateSigner;

constexpr char kNewProgramBytes[] = "\177ELF\x02\x01\x01\0new program 0.41.0";
const std::string kNewProgram(kNewProgramBytes, sizeof kNewProgramBytes - 1);
constexpr std::string_view kOldProgram = "\177ELF old program 0.40.3";

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using cairn::testing::read_file;

// An update server on loopback that serves what each test scripts per path, and the program file an
// install replaces.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "bin");
    write_file(program_, kOldProgram);
    fs::permissions(program_, fs::perms(0750));
  }

  void serve(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }

  // Serves a manifest offering `version` with `package` at "/package", signed as `signature`.
  void offer(const std::string& version, const std::string& package, const std::string& signature) {
    serve("/latest.json", http_reply(200, manifest(version, server_.base_url() + "/package", signature)));
    serve("/package", http_reply(200, package, {{"Content-Type", "application/octet-stream"}}));
  }

  static std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return R"({"version": ")" + version +
           R"(", "notes": "Faster search", "pub_date": "2025-03-01T12:00:00Z", "platforms": {"linux-x86_64": {"url": ")" +
           url + R"(", "signature": ")" + signature + R"("}}})";
  }

  UpdaterSettings settings() const {
    return UpdaterSettings{
        .endpoint = server_.base_url() + "/latest.json",
        .public_key = signer_.public_key_setting(),
        .current_version = "0.40.3",
        .target = "linux-x86_64",
        .executable = program_,
    };
  }

  // Checks and downloads the offered update; the updater and the update's id.
  std::pair<std::unique_ptr<Updater>, std::uint64_t> downloaded(UpdaterSettings with) {
    auto updater = std::make_unique<Updater>(std::move(with));
    auto update = updater->check();
    EXPECT_TRUE(update.has_value() && update->has_value()) << (update ? "no update" : update.error().message);
    const std::uint64_t id = update.has_value() && update->has_value() ? (*update)->id : 0;
    auto download = updater->download(id);
    EXPECT_TRUE(download.has_value()) << download.error().message;
    return {std::move(updater), id};
  }

  testing::TempDir temp_;
  const fs::path program_ = temp_ / "bin" / "cairn-note";
  const UpdateSigner signer_;
  std::mutex mutex_;
  std::map<std::string, ScriptedReply> replies_;  // guarded by mutex_
  LoopbackHttpServer server_{[this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const auto found = replies_.find(request.target);
    return found != replies_.end() ? found->second : http_reply(404, "not found");
  }};
};

TEST_F(UpdaterTest, InstallsANewerSignedProgramOverTheRunningOne) {
  offer("0.41.0", kNewProgram, signer_.signature_of(kNewProgram));
  Updater updater(settings());

  auto update = updater.check();
  ASSERT_TRUE(update.has_value()) << update.error().message;
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->current_version, "0.40.3");
  EXPECT_EQ((*update)->manifest.version, "0.41.0");
  EXPECT_EQ((*update)->manifest.notes, "Faster search");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/latest.json");
  // The program file stays as it is until install.
  auto download = updater.download((*update)->id);
  ASSERT_TRUE(download.has_value()) << download.error().message;
  EXPECT_EQ(read_file(program_), kOldProgram);

  auto install = updater.install((*update)->id);
  ASSERT_TRUE(install.has_value()) << install.error().message;
  EXPECT_EQ(read_file(program_), kNewProgram);
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0750));
  EXPECT_FALSE(fs::exists(temp_ / "bin" / "cairn-note.tmp"));
  // An installed update is done with.
  EXPECT_EQ(updater.install((*update)->id).error().message,
            "no update with this id was found; check for updates again");
}

TEST_F(UpdaterTest, OffersNothingWithoutANewerVersion) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  const std::string signature = signer_.signature_of(kNewProgram);
  const Case cases[] = {
      {"no content", http_reply(204, "")},
      {"the running version", http_reply(200, manifest("0.40.3", "https://u.example/p", signature))},
      {"an older version", http_reply(200, manifest("0.39.9", "https://u.example/p", signature))},
      {"a pre-release of the running version",
       http_reply(200, manifest("0.40.3-rc.1", "https://u.example/p", signature))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("/latest.json", c.reply);
    auto update = Updater(settings()).check();
    ASSERT_TRUE(update.has_value()) << update.error().message;
    EXPECT_FALSE(update->has_value());
  }
}

TEST_F(UpdaterTest, CheckSaysWhyItCannotAsk) {
  serve("/latest.json", http_reply(500, "{}"));
  const std::string refused = "the update server's address is refused: ";
  struct Case {
    const char* name;
    UpdaterSettings settings;
    std::string error;
  };
  auto with = [this](auto change) {
    UpdaterSettings changed = settings();
    change(changed);
    return changed;
  };
  const Case cases[] = {
      {"a build without server", with([](auto& s) { s.endpoint.clear(); }),
       "this build does not update itself: it has no update server"},
      {"a build without key", with([](auto& s) { s.public_key.clear(); }),
       "this build cannot verify updates: it has no update key"},
      {"a build with a broken key", with([](auto& s) { s.public_key = "abc"; }),
       "this build's update key is not valid: it is not a public-key file with an Ed25519 key on its second line"},
      {"a build with a broken version", with([](auto& s) { s.current_version = "0.40"; }),
       "this build's version is not valid: invalid version `0.40`"},
      {"plain http to a named host", with([](auto& s) { s.endpoint = "http://updates.example/latest.json"; }),
       refused + "plain http is accepted only to a literal loopback address"},
      {"another scheme", with([](auto& s) { s.endpoint = "ftp://127.0.0.1/latest.json"; }),
       refused + "only https addresses are accepted"},
      {"user info", with([](auto& s) { s.endpoint = "https://user:secret@updates.example/latest.json"; }),
       refused + "an address with user info is not accepted"},
      {"a query", with([](auto& s) { s.endpoint = "https://updates.example/latest.json?v=1"; }),
       refused + "an address with a query or fragment is not accepted"},
      {"nothing listening", with([](auto& s) { s.endpoint = LoopbackHttpServer::closed_port_url() + "/latest.json"; }),
       "could not reach the update server: Couldn't connect to server"},
      {"a server error", settings(), "the update server answered with status 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto update = Updater(c.settings).check();
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().message, c.error);
  }
  // Only the last case reached the server.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UpdaterTest, DownloadKeepsOnlyAVerifiedProgram) {
  const UpdateSigner stranger("\x21\x22\x23\x24\x25\x26\x27\x28");
  const std::string refused = "the update package is refused, its signature is not valid: ";
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string error;
    std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
  };
  const Case cases[] = {
      {"a package changed after signing", kNewProgram + "tail", signer_.signature_of(kNewProgram),
       refused + "it does not match the package"},
      {"a package signed by another key", kNewProgram, stranger.signature_of(kNewProgram),
       refused + "it was made with another key than the one this build trusts"},
      {"another key under the trusted key's id", kNewProgram, signer_.with_same_id().signature_of(kNewProgram),
       refused + "it does not match the package"},
      {"a signed package that is no program", "PK\x03\x04 archive", signer_.signature_of("PK\x03\x04 archive"),
       "the update package is refused, it is not a Linux program"},
      {"a package over the size limit", kNewProgram, signer_.signature_of(kNewProgram),
       "the update package is larger than 16 bytes", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer("0.41.0", c.package, c.signature);
    UpdaterSettings limited = settings();
    limited.max_package_bytes = c.max_package_bytes;
    Updater updater(limited);
    auto update = updater.check();
    ASSERT_TRUE(update.has_value() && update->has_value());
    auto download = updater.download((*update)->id);
    ASSERT_FALSE(download.has_value());
    EXPECT_EQ(download.error().message, c.error);
    EXPECT_EQ(updater.install((*update)->id).error().message, "the update has not been downloaded yet");
    EXPECT_EQ(read_file(program_), kOldProgram);
  }
}

TEST_F(UpdaterTest, DownloadSaysWhyItGotNoPackage) {
  const std::string signature = signer_.signature_of(kNewProgram);
  struct Case {
    const char* name;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"plain http to a named host", "http://updates.example/package",
       "the update package's address is refused: plain http is accepted only to a literal loopback address"},
      {"a missing package", server_.base_url() + "/missing",
       "the update server answered the package download with status 404"},
      {"nothing listening", LoopbackHttpServer::closed_port_url() + "/package",
       "could not download the update package: Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("/latest.json", http_reply(200, manifest("0.41.0", c.url, signature)));
    Updater updater(settings());
    auto update = updater.check();
    ASSERT_TRUE(update.has_value() && update->has_value());
    auto download = updater.download((*update)->id);
    ASSERT_FALSE(download.has_value());
    EXPECT_EQ(download.error().message, c.error);
  }
  EXPECT_EQ(Updater(settings()).download(1).error().message,
            "no update with this id was found; check for updates again");
}

TEST_F(UpdaterTest, RefusesToInstallWhereTheProgramsFolderIsNotAFolder) {
  // Root may write into any folder whatever its mode bits, so the honest unwritable folder here is one
  // that cannot hold files at all: a path whose parent is a file.
  write_file(temp_ / "file", "not a folder");
  offer("0.41.0", kNewProgram, signer_.signature_of(kNewProgram));
  UpdaterSettings elsewhere = settings();
  elsewhere.executable = temp_ / "file" / "cairn-note";
  auto [updater, id] = downloaded(elsewhere);

  auto install = updater->install(id);
  ASSERT_FALSE(install.has_value());
  EXPECT_EQ(install.error().message,
            "the update cannot be installed, because the application's folder is not writable; install the new "
            "version the way this copy was installed: " +
                (temp_ / "file").string() + ": Not a directory");
  EXPECT_EQ(read_file(temp_ / "file"), "not a folder");
}

TEST_F(UpdaterTest, RefusesToInstallInAFolderThisUserMayNotWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; see the test with a file as folder";
  offer("0.41.0", kNewProgram, signer_.signature_of(kNewProgram));
  auto [updater, id] = downloaded(settings());
  fs::permissions(temp_ / "bin", fs::perms(0555));

  auto install = updater->install(id);
  fs::permissions(temp_ / "bin", fs::perms(0755));
  ASSERT_FALSE(install.has_value());
  EXPECT_EQ(install.error().message,
            "the update cannot be installed, because the application's folder is not writable; install the new "
            "version the way this copy was installed: " +
                (temp_ / "bin").string() + ": Permission denied");
  EXPECT_EQ(read_file(program_), kOldProgram);
}

// The page's commands, as the window hands them over.
class UpdaterCommands : public UpdaterTest {
 protected:
  Result<ordered_json> run(plugins::UpdaterWorker& worker, std::string_view command, json args) {
    std::promise<Result<ordered_json>> answer;
    auto answered = answer.get_future();
    EXPECT_TRUE(worker.submit(command, std::move(args),
                              [&answer](Result<ordered_json> result) { answer.set_value(std::move(result)); }));
    return answered.get();
  }
};

TEST_F(UpdaterCommands, CheckDownloadAndInstallByTheUpdatesId) {
  offer("0.41.0", kNewProgram, signer_.signature_of(kNewProgram));
  plugins::UpdaterWorker worker(settings());

  auto checked = run(worker, "check", json::object());
  ASSERT_TRUE(checked.has_value()) << checked.error().message;
  std::vector<std::string> keys;
  for (const auto& [key, value] : checked->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ((*checked)["currentVersion"], "0.40.3");
  EXPECT_EQ((*checked)["version"], "0.41.0");
  EXPECT_EQ((*checked)["date"], "2025-03-01T12:00:00Z");
  EXPECT_EQ((*checked)["body"], "Faster search");
  EXPECT_EQ((*checked)["rawJson"]["platforms"]["linux-x86_64"]["url"], server_.base_url() + "/package");
  const json rid = (*checked)["rid"];

  const auto bad_rid = run(worker, "download", json{{"rid", "1"}});
  ASSERT_FALSE(bad_rid.has_value());
  EXPECT_EQ(bad_rid.error().message, "invalid `rid`: invalid type: string \"1\", expected a non-negative integer");
  const auto no_rid = run(worker, "install", json::object());
  ASSERT_FALSE(no_rid.has_value());
  EXPECT_EQ(no_rid.error().message, "invalid `rid`: missing field `rid`");

  auto download = run(worker, "download", json{{"rid", rid}, {"onEvent", 7}});
  ASSERT_TRUE(download.has_value()) << download.error().message;
  EXPECT_EQ(*download, nullptr);
  auto install = run(worker, "install", json{{"rid", rid}});
  ASSERT_TRUE(install.has_value()) << install.error().message;
  EXPECT_EQ(*install, nullptr);
  EXPECT_EQ(read_file(program_), kNewProgram);

  EXPECT_FALSE(worker.submit("download_and_install", json{{"rid", rid}}, [](Result<ordered_json>) {}));
}

TEST_F(UpdaterCommands, NoUpdateIsNull) {
  serve("/latest.json", http_reply(204, ""));
  plugins::UpdaterWorker worker(settings());
  auto checked = run(worker, "check", json::object());
  ASSERT_TRUE(checked.has_value()) << checked.error().message;
  EXPECT_EQ(*checked, nullptr);
}

TEST_F(UpdaterCommands, AStoppedWorkerAnswersWhatItWillNotRun) {
  // The first check waits on a server that never answers, so the second is still queued when the
  // worker goes.
  serve("/latest.json", ScriptedReply{.bytes = "", .hold_open = true});
  UpdaterSettings slow = settings();
  slow.check_time_limit = std::chrono::milliseconds(500);
  std::promise<Result<ordered_json>> first;
  std::promise<Result<ordered_json>> second;
  {
    plugins::UpdaterWorker worker(slow);
    worker.submit("check", json::object(), [&first](Result<ordered_json> r) { first.set_value(std::move(r)); });
    worker.submit("check", json::object(), [&second](Result<ordered_json> r) { second.set_value(std::move(r)); });
  }
  EXPECT_FALSE(first.get_future().get().has_value());
  auto queued = second.get_future().get();
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error().message, "the updater has stopped");
}

}  // namespace
}  // namespace cairn::updater
