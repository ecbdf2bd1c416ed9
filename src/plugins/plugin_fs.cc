/*
 * Serves the page's file commands by name, split over two threads. The watch commands run at once
 * on the calling thread; the others are packed into a Job and sent through a channel to one worker
 * thread, started by the first of them, which runs them one after another and answers from there.
 * A command on a path reads its options, resolves the path in the scope and only then touches the
 * file system. Opened files and line readers stay in maps under an id that the page passes back as
 * "rid"; only the worker touches these maps, so they need no lock.
 */
#include "plugins/plugin_fs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "base/channel.h"
#include "base/line_reader.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "plugins/fs_operations.h"
#include "plugins/fs_scope.h"
#include "plugins/fs_watch.h"
#include "plugins/handler_table.h"
#include "plugins/plugin_args.h"
#include "plugins/plugin_path.h"

namespace cairn::plugins {
namespace {

// The page has no command to close a file it opened, so open files and line readers are bounded.
constexpr std::size_t kMaxOpenFiles = 256;

// The options every path command may carry; each command uses those that concern it.
struct FsOptions {
  // Fields stay optional because the default depends on the command: an absent `create` counts as
  // true for write_file and as false for open.
  std::optional<std::uint32_t> base_dir;
  std::optional<std::uint32_t> from_base_dir;
  std::optional<std::uint32_t> to_base_dir;
  std::optional<bool> recursive;
  std::optional<std::uint32_t> mode;
  std::optional<bool> read;
  std::optional<bool> write;
  std::optional<bool> append;
  std::optional<bool> truncate;
  std::optional<bool> create;
  std::optional<bool> create_new;
  std::optional<std::uint32_t> delay_ms;
};

// Reads one record for all commands. The braced list runs every read before the loop starts, and
// the loop then reports the first failure in list order.
Result<FsOptions> read_options(const PluginArgs& args) {
  static constexpr std::string_view kFields[] = {
      "baseDir", "fromPathBaseDir", "oldPathBaseDir", "toPathBaseDir", "newPathBaseDir", "recursive", "mode",
      "read",    "write",           "append",         "truncate",      "create",         "createNew", "delayMs"};
  return args.record("options", "FsOptions", kFields, [](const RecordReader& record) -> Result<FsOptions> {
    FsOptions options;
    std::optional<std::uint32_t> old_base_dir;
    std::optional<std::uint32_t> new_base_dir;
    for (auto read : {
             record.optional_into("baseDir", read_u32, options.base_dir),
             record.optional_into("fromPathBaseDir", read_u32, options.from_base_dir),
             record.optional_into("oldPathBaseDir", read_u32, old_base_dir),
             record.optional_into("toPathBaseDir", read_u32, options.to_base_dir),
             record.optional_into("newPathBaseDir", read_u32, new_base_dir),
             record.optional_into("recursive", read_bool, options.recursive),
             record.optional_into("mode", read_u32, options.mode),
             record.optional_into("read", read_bool, options.read),
             record.optional_into("write", read_bool, options.write),
             record.optional_into("append", read_bool, options.append),
             record.optional_into("truncate", read_bool, options.truncate),
             record.optional_into("create", read_bool, options.create),
             record.optional_into("createNew", read_bool, options.create_new),
             record.optional_into("delayMs", read_u32, options.delay_ms),
         }) {
      if (!read.has_value()) return read.error();
    }
    // rename names its two paths old and new, copy_file from and to.
    if (!options.from_base_dir) options.from_base_dir = old_base_dir;
    // The copy_file name wins when both are given; the rename name only fills a gap. Later code
    // looks at from_base_dir and to_base_dir alone.
    if (!options.to_base_dir) options.to_base_dir = new_base_dir;
    return options;
  });
}

// The data folder is kept as a Result, so a failure to find it shows only when a path has to be
// resolved; commands on an open file still work. The patterns are views, and a Job uses them after
// serve has returned, so their text must live that long.
struct Scope {
  Result<std::filesystem::path> data_folder;
  std::vector<std::string_view> patterns;
};

// Turns one path argument into a ScopedPath, or an error. Path commands get their paths through
// here, watch included, so the scope patterns are applied in one place.
Result<ScopedPath> scoped_arg(const PluginArgs& args, std::string_view key, std::optional<std::uint32_t> base,
                              const Scope& scope) {
  auto text = args.required(key, read_string);
  if (!text.has_value()) return text.error();
  if (!scope.data_folder.has_value()) return scope.data_folder.error();
  std::optional<std::filesystem::path> base_folder;
  if (base.has_value()) {
    auto folder = resolve_base_directory(*base, scope.data_folder);
    // Reported under "options" because the base directory number came from that record, not from
    // the path argument.
    if (!folder.has_value()) return args.error("options", folder.error());
    base_folder = std::move(folder).value();
  }
  return scope_path(*text, base_folder, *scope.data_folder, scope.patterns);
}

// Success without a value reaches the page as null.
Result<ordered_json> as_json(Result<void> done) {
  if (!done.has_value()) return done.error();
  return ordered_json(nullptr);
}

Result<ordered_json> as_json(Result<bool> value) {
  if (!value.has_value()) return value.error();
  return ordered_json(*value);
}

// Keeps the permission, set-id and sticky bits and drops the file type. The number 33188 is octal
// 0100644, and masking leaves 0644.
mode_t mode_bits(const std::optional<std::uint32_t>& mode, mode_t fallback) {
  return mode.has_value() ? static_cast<mode_t>(*mode & 07777) : fallback;
}

// A file held open between commands. `shown` is the path as error texts name it, kept because
// later commands bring only the id.
struct OpenFile {
  UniqueFd fd;
  std::string shown;
};

// A text file the page reads line by line. `lines` reads `fd`, so the two live and go together.
struct TextFileLines {
  // Declared before `lines`, so on destruction the reader goes first and the descriptor is closed
  // after it.
  UniqueFd fd;
  std::string shown;
  LineReader lines;
};

// Lines lose "\n" and "\r\n" alike. A line past the read limit ends the reading: the rest of the file
// is not read in to find where that line ends.
constexpr LineReaderOptions kTextFileLines{.ending = LineEnding::kNewlineAndReturnDropped,
                                           .read_bytes = std::size_t{1} << 16,
                                           .max_line_bytes = kMaxFsReadBytes,
                                           .long_line = LongLine::kEndsReading};

// Declared ahead because the types refer to each other: FileCommand points to members of FsPlugin
// that take a Job, and a Job holds a FileCommand.
class FsPlugin;
struct Job;
// The handler of a file command, run on the worker thread.
using FileCommand = Result<ordered_json> (FsPlugin::*)(const Job& job, const PluginArgs& args);

// All that a file command needs on the worker thread. It takes the values out of the PluginCall,
// which may be gone when the job runs, and leaves out the window, which belongs to the main
// thread.
struct Job {
  std::string command;
  FileCommand handler;
  json args;
  Scope scope;
  std::function<void(Result<ordered_json>)> respond;
};

// Holds the open files, line readers and watches of the page, together with the thread that works
// on the files. It can't be copied, as the running thread keeps a pointer to this one object.
class FsPlugin {
 public:
  FsPlugin() = default;
  FsPlugin(const FsPlugin&) = delete;
  FsPlugin& operator=(const FsPlugin&) = delete;
  ~FsPlugin() {
    // Closing the channel ends the loop in work. The join has to finish before the members go,
    // since the worker uses the maps until it returns. When no file command was ever served there
    // is no thread to join.
    jobs_->close();
    if (worker_.joinable()) worker_.join();
  }

  // Finds the command in one of the two tables and answers or queues it; false means that neither
  // table has it and the call is unchanged.
  bool serve(PluginCall& call) {
    if (const WatchCommand* command = watch_commands().find(call.command)) {
      // A watch command returns its result instead of answering, so the single answer is given
      // here.
      call.respond((this->*(*command))(call));
      return true;
    }
    const FileCommand* command = file_commands().find(call.command);
    if (command == nullptr) return false;
    // The thread starts with the first known file command. serve runs on the main thread alone, so
    // this check can't race with another start.
    if (!worker_.joinable()) {
      worker_ = std::thread([this] { work(); });
      name_thread(worker_.native_handle(), "cairn-fs");
    }
    // Empties the call into the job, respond included, so the call must not be used afterwards.
    // The handler pointer is copied from the static table and does not depend on the call.
    jobs_->send(Job{std::move(call.command), *command, std::move(call.args),
                    Scope{std::move(call.data_folder), std::move(call.scopes.file_system)}, std::move(call.respond)});
    return true;
  }

 private:
  // The worker's loop: one job at a time, each answered before the next is taken, so a long read
  // holds up the commands behind it. It ends when receive gives nothing.
  void work() {
    while (auto job = jobs_->receive()) {
      Result<ordered_json> result = Error{"the file command failed"};
      // An exception leaving a thread's function ends the whole program. Here it becomes a failure
      // text for the page and a log line, and the loop goes on.
      try {
        result = run(*job);
      } catch (const std::exception& error) {
        log_line(kShellLog, "file command " + job->command + " failed: " + error.what());
        result = Error{"could not " + job->command + ": " + error.what()};
      }
      job->respond(std::move(result));
    }
  }

  Result<ordered_json> run(const Job& job) {
    // Keeps views of the job's command and arguments; the job stays in the loop of work until the
    // answer is given.
    const PluginArgs args(job.command, job.args);
    return (this->*job.handler)(job, args);
  }

  // The watch commands by name, run on the main thread, where the file monitors report.
  using WatchCommand = Result<ordered_json> (FsPlugin::*)(PluginCall& call);
  // Kept apart from the file commands because these handlers take the PluginCall itself, from
  // which watch copies the event sink.
  static const HandlerTable<WatchCommand>& watch_commands() {
    static const HandlerTable<WatchCommand> commands = {
        {"unwatch", &FsPlugin::unwatch},
        {"watch", &FsPlugin::watch},
    };
    return commands;
  }

  // The file commands by name, run on the worker thread. Those on an open file or line reader name it
  // by "rid"; the others resolve their path in the scope first.
  static const HandlerTable<FileCommand>& file_commands() {
    static const HandlerTable<FileCommand> commands = {
        {"copy_file", &FsPlugin::copy_file_command},
        {"create", &FsPlugin::create_command},
        {"exists", &FsPlugin::exists_command},
        {"fstat", &FsPlugin::fstat_command},
        {"ftruncate", &FsPlugin::ftruncate_command},
        {"lstat", &FsPlugin::lstat_command},
        {"mkdir", &FsPlugin::mkdir_command},
        {"open", &FsPlugin::open_command},
        {"read", &FsPlugin::read_command},
        {"read_dir", &FsPlugin::read_dir_command},
        {"read_file", &FsPlugin::read_file_command},
        {"read_text_file", &FsPlugin::read_text_file_command},
        {"read_text_file_lines", &FsPlugin::read_text_file_lines_command},
        {"read_text_file_lines_next", &FsPlugin::read_text_file_lines_next_command},
        {"remove", &FsPlugin::remove_command},
        {"rename", &FsPlugin::rename_command},
        {"seek", &FsPlugin::seek_command},
        {"stat", &FsPlugin::stat_command},
        {"truncate", &FsPlugin::truncate_command},
        {"write", &FsPlugin::write_command},
        {"write_file", &FsPlugin::write_file_command},
        {"write_text_file", &FsPlugin::write_text_file_command},
    };
    return commands;
  }

  struct OnPath {
    FsOptions options;
    ScopedPath path;
  };

  // The options and the "path" argument, resolved in the scope.
  static Result<OnPath> on_path(const Job& job, const PluginArgs& args) {
    auto options = read_options(args);
    if (!options.has_value()) return options.error();
    auto path = scoped_arg(args, "path", options->base_dir, job.scope);
    if (!path.has_value()) return path.error();
    // Hands back the options as well, so that a handler doesn't read the record a second time.
    return OnPath{*options, std::move(path).value()};
  }

  // The two paths of a copy or a rename, each resolved against its own base directory.
  template <class Operation>
  static Result<ordered_json> on_two_paths(const Job& job, const PluginArgs& args, std::string_view from_key,
                                           std::string_view to_key, Operation operation) {
    // Both paths are resolved before the operation starts, so a refused destination leaves the
    // source as it was. The base directories come from separate options, which lets a copy go from
    // one base folder to another.
    auto options = read_options(args);
    if (!options.has_value()) return options.error();
    auto path = scoped_arg(args, from_key, options->from_base_dir, job.scope);
    if (!path.has_value()) return path.error();
    auto to = scoped_arg(args, to_key, options->to_base_dir, job.scope);
    if (!to.has_value()) return to.error();
    return as_json(operation(*path, *to));
  }

  // The open file that "rid" names.
  Result<const OpenFile*> open_file_of(const PluginArgs& args) const {
    // Looks only among opened files; the id of a line reader fails here with "no open file".
    auto rid = args.required("rid", read_u32);
    if (!rid.has_value()) return rid.error();
    const auto found = files_.find(*rid);
    if (found == files_.end()) return Error{"no open file " + std::to_string(*rid)};
    // The pointer stays valid while the command runs: std::map doesn't move its entries, and no
    // command removes one from files_.
    return &found->second;
  }

  Result<ordered_json> copy_file_command(const Job& job, const PluginArgs& args) {
    return on_two_paths(job, args, "fromPath", "toPath", copy_file);
  }

  Result<ordered_json> rename_command(const Job& job, const PluginArgs& args) {
    return on_two_paths(job, args, "oldPath", "newPath", rename_path);
  }

  Result<ordered_json> exists_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    return as_json(path_exists(call->path));
  }

  Result<ordered_json> stat_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    // stat asks about what a symbolic link points to, lstat below about the link itself; the two
    // differ in nothing else.
    return stat_path(call->path, FollowLinks::kYes);
  }

  Result<ordered_json> lstat_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    return stat_path(call->path, FollowLinks::kNo);
  }

  // Without the option a command is not recursive, so a recursive removal has to be asked for
  // explicitly.
  static Recursion recursion_of(const FsOptions& options) {
    return options.recursive.value_or(false) ? Recursion::kYes : Recursion::kNo;
  }

  Result<ordered_json> mkdir_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    return as_json(make_folder(call->path, recursion_of(call->options), mode_bits(call->options.mode, 0777)));
  }

  Result<ordered_json> remove_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    return as_json(remove_path(call->path, recursion_of(call->options)));
  }

  Result<ordered_json> read_dir_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    return read_folder(call->path);
  }

  Result<ordered_json> truncate_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    auto length = args.optional("len", read_u64);
    if (!length.has_value()) return length.error();
    // Without "len" the length is 0, which leaves the file empty.
    return as_json(truncate_path(call->path, length->value_or(0)));
  }

  Result<ordered_json> read_file_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    auto contents = read_whole_file(call->path);
    if (!contents.has_value()) return contents.error();
    // Sent as a list of numbers, so the contents need not be text and no UTF-8 check is made,
    // unlike in read_text_file.
    return byte_list(*contents);
  }

  Result<ordered_json> read_text_file_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    auto contents = read_whole_file(call->path);
    if (!contents.has_value()) return contents.error();
    // A JSON string has to be UTF-8, and the JSON library throws on other bytes when it writes the
    // text out. Refusing here gives the page a message that names the file.
    if (!is_valid_utf8(*contents))
      return Error{"could not read " + call->path.shown + " as text: it is not valid UTF-8"};
    return ordered_json(std::move(contents).value());
  }

  // Defaults of the two whole-file writes: a missing file is made, and an existing one is not
  // appended to. An absent mode stays absent instead of turning into 0, so the writer can tell the
  // two apart.
  static WriteOptions write_options(const FsOptions& options) {
    return WriteOptions{.append = options.append.value_or(false),
                        .create = options.create.value_or(true),
                        .create_new = options.create_new.value_or(false),
                        .mode = options.mode ? std::optional<mode_t>(mode_bits(options.mode, 0)) : std::nullopt};
  }

  Result<ordered_json> write_file_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    auto data = args.required("data", read_byte_list);
    if (!data.has_value()) return data.error();
    return as_json(write_whole_file(call->path, *data, write_options(call->options)));
  }

  Result<ordered_json> write_text_file_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    auto data = args.required("data", read_string);
    if (!data.has_value()) return data.error();
    return as_json(write_whole_file(call->path, *data, write_options(call->options)));
  }

  Result<void> room_to_open(const ScopedPath& path) const {
    // Files and line readers share one limit: 200 files and 55 readers leave room for one more,
    // and with 56 readers the next is refused. It is checked before opening, so a refusal costs no
    // descriptor.
    if (files_.size() + readers_.size() >= kMaxOpenFiles) {
      return Error{"could not open " + path.shown + ": the page has " + std::to_string(kMaxOpenFiles) +
                   " files open already"};
    }
    return {};
  }

  Result<ordered_json> read_text_file_lines_command(const Job& job, const PluginArgs& args) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    if (auto room = room_to_open(call->path); !room.has_value()) return room.error();
    auto file = open_file(call->path, OpenOptions{});
    if (!file.has_value()) return file.error();
    // Read before the move below. The braces evaluate from left to right, so by the time
    // LineReader is built `file` has given up its descriptor; the number itself stays the same.
    const int fd = file->get();
    readers_.emplace(next_id_,
                     TextFileLines{std::move(file).value(), call->path.shown, LineReader(fd, kTextFileLines)});
    // Answers with the id just used and steps to the next. Files and readers draw on the same
    // counter: a file, a reader and a file opened in turn get 1, 2 and 3.
    return ordered_json(next_id_++);
  }

  // create: like opening to write, made when missing and emptied.
  Result<ordered_json> create_command(const Job& job, const PluginArgs& args) {
    // The options argument is left unnamed because the open mode is fixed: a `mode` or `append`
    // from the page has no effect, while "baseDir" still counts when the path is resolved.
    return open_with(job, args, [](const FsOptions&) {
      return OpenOptions{.read = true, .write = true, .truncate = true, .create = true, .mode = std::nullopt};
    });
  }

  Result<ordered_json> open_command(const Job& job, const PluginArgs& args) {
    return open_with(job, args, [](const FsOptions& options) {
      // Reading is the default only when nothing is to be written: no options give read, {write:
      // true} gives write alone, and {read: true, write: true} gives both.
      const bool writes = options.write.value_or(false) || options.append.value_or(false);
      return OpenOptions{.read = options.read.value_or(!writes),
                         .write = options.write.value_or(false),
                         .append = options.append.value_or(false),
                         .truncate = options.truncate.value_or(false),
                         .create = options.create.value_or(false),
                         .create_new = options.create_new.value_or(false),
                         .mode = options.mode ? std::optional<mode_t>(mode_bits(options.mode, 0)) : std::nullopt};
    });
  }

  // Shared by create and open, which differ only in how they derive the open options. On success
  // the file stays in files_ and the page gets its id.
  template <class OpenOptionsOf>
  Result<ordered_json> open_with(const Job& job, const PluginArgs& args, OpenOptionsOf open_options_of) {
    auto call = on_path(job, args);
    if (!call.has_value()) return call.error();
    if (auto room = room_to_open(call->path); !room.has_value()) return room.error();
    auto file = open_file(call->path, open_options_of(call->options));
    if (!file.has_value()) return file.error();
    files_.emplace(next_id_, OpenFile{std::move(file).value(), call->path.shown});
    return ordered_json(next_id_++);
  }

  Result<ordered_json> read_command(const Job&, const PluginArgs& args) {
    auto file = open_file_of(args);
    if (!file.has_value()) return file.error();
    auto length = args.required("len", read_u64);
    if (!length.has_value()) return length.error();
    // A length above the limit is lowered to it instead of refused, so one command can't ask for
    // more than kMaxFsReadBytes.
    auto bytes = read_from((*file)->fd.get(), std::min(*length, kMaxFsReadBytes), (*file)->shown);
    if (!bytes.has_value()) return bytes.error();
    return byte_list(*bytes);
  }

  Result<ordered_json> write_command(const Job&, const PluginArgs& args) {
    auto file = open_file_of(args);
    if (!file.has_value()) return file.error();
    auto data = args.required("data", read_byte_list);
    if (!data.has_value()) return data.error();
    if (auto written = write_all((*file)->fd.get(), *data, (*file)->shown); !written.has_value()) {
      return written.error();
    }
    // A write that stops short is an error, so the count answered is the full size of the data.
    return ordered_json(data->size());
  }

  Result<ordered_json> seek_command(const Job&, const PluginArgs& args) {
    auto file = open_file_of(args);
    if (!file.has_value()) return file.error();
    auto offset = args.required("offset", read_i64);
    if (!offset.has_value()) return offset.error();
    auto whence = args.required("whence", read_u32);
    if (!whence.has_value()) return whence.error();
    constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Checked before the table is indexed, as only 0, 1 and 2 have an entry.
    if (*whence > 2) return args.error("whence", invalid_value(json(*whence), "0 (start), 1 (current) or 2 (end)"));
    // The offset is signed so that a seek can go backwards: -10 with whence 2 in a file of 100
    // bytes gives position 90. The answer is the new position counted from the start.
    const off_t position = ::lseek((*file)->fd.get(), static_cast<off_t>(*offset), kWhence[*whence]);
    if (position < 0) return Error{"could not seek in " + (*file)->shown + ": " + os_error_text(errno)};
    return ordered_json(static_cast<std::uint64_t>(position));
  }

  Result<ordered_json> fstat_command(const Job&, const PluginArgs& args) {
    auto file = open_file_of(args);
    if (!file.has_value()) return file.error();
    return stat_open_file((*file)->fd.get(), (*file)->shown);
  }

  Result<ordered_json> ftruncate_command(const Job&, const PluginArgs& args) {
    auto file = open_file_of(args);
    if (!file.has_value()) return file.error();
    auto length = args.optional("len", read_u64);
    if (!length.has_value()) return length.error();
    // An absent "len" empties the file. The file position stays where it was, so a page that goes
    // on writing from the start has to seek first.
    if (::ftruncate((*file)->fd.get(), static_cast<off_t>(length->value_or(0))) != 0) {
      return Error{"could not truncate " + (*file)->shown + ": " + os_error_text(errno)};
    }
    return ordered_json(nullptr);
  }

  Result<ordered_json> read_text_file_lines_next_command(const Job&, const PluginArgs& args) {
    auto rid = args.required("rid", read_u32);
    if (!rid.has_value()) return rid.error();
    return next_line(*rid);
  }

  // Answers a pair of line and end mark: ["text", false] for a line, [null, true] at the end. An
  // empty line is ["", false], so it can't be taken for the end.
  Result<ordered_json> next_line(std::uint32_t rid) {
    const auto found = readers_.find(rid);
    if (found == readers_.end()) return Error{"no line reader " + std::to_string(rid)};
    TextFileLines& reader = found->second;
    std::string line;
    const auto status = reader.lines.next(line);
    if (!status.has_value()) return Error{"could not read " + reader.shown + ": " + status.error().message};
    if (*status == LineReader::Status::kTooLong) {
      return Error{"could not read " + reader.shown + ": a line is longer than 256 MiB"};
    }
    if (*status == LineReader::Status::kEnd) {
      // Gives back a place under the limit on open files. `reader` refers into the erased entry
      // and must not be used after this; asking again with the same id gives "no line reader".
      readers_.erase(found);  // read to the end: the reader is done
      return ordered_json::array({nullptr, true});
    }
    if (!is_valid_utf8(line)) return Error{"could not read " + reader.shown + " as text: it is not valid UTF-8"};
    return ordered_json::array({std::move(line), false});
  }

  // Checks and resolves every path before adding the watch. One refused path therefore fails the
  // whole command and leaves no part of it running.
  Result<ordered_json> watch(PluginCall& call) {
    const PluginArgs args(call.command, call.args);
    auto options = read_options(args);
    if (!options.has_value()) return options.error();
    auto texts = args.required("paths", read_string_list);
    if (!texts.has_value()) return texts.error();
    const Scope scope{call.data_folder, call.scopes.file_system};
    FsWatches::Request request{.paths = {},
                               .recursive = options->recursive.value_or(false),
                               .delay_ms = options->delay_ms.value_or(0),
                               .events = call.events};
    for (const std::string& text : *texts) {
      // Wraps each entry as an object with a "path" key, so that scoped_arg can treat it like the
      // path argument of other commands; an error then names `path` instead of `paths`. The object
      // must outlive the PluginArgs that refers to it.
      const json one{{"path", text}};
      auto path = scoped_arg(PluginArgs(call.command, one), "path", options->base_dir, scope);
      if (!path.has_value()) return path.error();
      // The monitor is given the path the kernel resolved beneath the folder, not the page's text.
      auto fd = open_beneath(*path, O_PATH, 0, "watch");
      if (!fd.has_value()) return fd.error();
      std::error_code error;
      // The kernel shows each open descriptor as a link to its file: for descriptor 7 the link
      // "/proc/self/fd/7" is read. The descriptor must still be open here, and it is closed at the
      // end of each round.
      auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd->get()), error);
      if (error) return Error{"could not watch " + path->shown + ": " + error.message()};
      request.paths.push_back(std::move(real));
    }
    auto id = watches_.add(std::move(request));
    if (!id.has_value()) return id.error();
    return ordered_json(*id);
  }

  // The id comes from watches_ and not from next_id_, so it has no meaning for the commands on
  // files and line readers.
  Result<ordered_json> unwatch(PluginCall& call) {
    auto rid = PluginArgs(call.command, call.args).required("rid", read_u32);
    if (!rid.has_value()) return rid.error();
    return as_json(watches_.remove(*rid));
  }

  // The one way from the main thread to the worker: serve sends, work receives, and the destructor
  // closes it.
  std::shared_ptr<Channel<Job>> jobs_ = std::make_shared<Channel<Job>>();
  std::thread worker_;
  // Worker thread only.
  std::map<std::uint32_t, OpenFile> files_;
  std::map<std::uint32_t, TextFileLines> readers_;
  // The next id for files_ and readers_ alike, starting at 1. It is changed only by the opening
  // commands, on the worker thread.
  std::uint32_t next_id_ = 1;
  // Main thread only.
  FsWatches watches_;
};

}  // namespace

// std::function needs something it can copy, and FsPlugin can't be copied, so the server holds it
// by shared pointer. Copies of the server thus share the same open files and watches, and when the
// last copy goes the destructor stops the worker.
PluginServer make_fs_plugin() {
  auto plugin = std::make_shared<FsPlugin>();
  return [plugin](PluginCall& call) { return plugin->serve(call); };
}

}  // namespace cairn::plugins
