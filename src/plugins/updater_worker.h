#pragma once

// The updater plugin's commands as the page sends them ("check", "download", "install"), served on a
// thread of their own: they wait on the network and the disk, which the main loop must never do. The
// commands run one at a time in the order they arrive, so an install always sees the download the page
// asked for before it.
//
//   check    {}            -> null, or {"rid", "currentVersion", "version", "date", "body", "rawJson"}
//   download {"rid": n}    -> null once the package is downloaded and its signature verified
//   install  {"rid": n}    -> null once the new program file is in place
// The page's other check options (headers, time limit, proxy, target) and download's progress channel
// are not taken: the build's own settings decide, and progress is not reported.
//
// Owns the thread; submit() may be called from any thread. Destruction lets the command in progress end,
// answers the queued ones with kUpdaterStoppedText and joins the thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.h"
#include "base/json_read.h"
#include "base/result.h"
#include "plugins/plugin_call.h"
#include "updater/updater_service.h"

namespace cairn::plugins {

inline constexpr std::string_view kUpdaterStoppedText = "the updater has stopped";

using UpdaterDone = std::function<void(Result<ordered_json>)>;

// Runs one of the page's updater commands at once, on the calling thread; nothing for a command that is
// not the updater's.
std::optional<Result<ordered_json>> run_updater_command(updater::Updater& updater, std::string_view command,
                                                        const json& args);

class UpdaterWorker {
 public:
  explicit UpdaterWorker(updater::UpdaterSettings settings);
  ~UpdaterWorker();
  UpdaterWorker(const UpdaterWorker&) = delete;
  UpdaterWorker& operator=(const UpdaterWorker&) = delete;

  // False, leaving `done` uncalled, for a command that is not the updater's; otherwise `done` is called
  // exactly once, on the worker's thread.
  bool submit(std::string_view command, json args, UpdaterDone done);

 private:
  // A job that is destroyed unanswered (the channel closed under it) answers kUpdaterStoppedText.
  struct Job {
    std::string command;
    json args;
    UpdaterDone done;

    Job(std::string command, json args, UpdaterDone done);
    Job(Job&& other) noexcept;
    Job& operator=(Job&&) = delete;
    ~Job();
  };
  void serve();

  updater::Updater updater_;
  std::shared_ptr<Channel<Job>> jobs_;
  std::thread thread_;
};

// The updater plugin for the host's table: a worker of its own, shared by the copies of the server and
// ended with the last of them.
PluginServer make_updater_plugin(updater::UpdaterSettings settings);

}  // namespace cairn::plugins
