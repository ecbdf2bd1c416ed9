#include "host/headless_host.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/json_member_text.h"
#include "base/json_parse.h"
#include "base/line_reader.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/stop_signals.h"

namespace cairn::host {
namespace {

template <class Json>
std::string to_line(const Json& value) {
  // Texts from the system or the OS may hold invalid UTF-8; the line must still be valid JSON.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

EventSink HeadlessHost::event_sink() {
  return [this](std::string_view event, const ordered_json& payload) {
    ordered_json line = ordered_json::object();
    line["event"] = event;
    line["payload"] = payload;
    std::lock_guard lock(mutex_);
    write_line(to_line(line));
  };
}

HeadlessHost::Ending HeadlessHost::serve(const CommandRouter& route) {
  // A line longer than the limit is skipped whole and answered as such. A failed read is taken as the
  // end of input: there is nothing more to read from it.
  LineReader reader(input_fd_, {.ending = LineEnding::kNewlineDropped,
                                .read_bytes = std::size_t{64} * 1024,
                                .max_line_bytes = kMaxLineBytes,
                                .long_line = LongLine::kSkipped,
                                .second_fd = stop_fd_,
                                .second = SecondFd::kStopRequested});
  std::string line;
  Ending ending = Ending::kEndOfInput;
  while (true) {
    const auto next = reader.next(line);
    const auto status = next.has_value() ? *next : LineReader::Status::kEnd;
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kStopped) {
      log_line(kShellLog, platform::take_stop_signal(stop_fd_) + " received: answering the requests already read");
      ending = Ending::kStopped;
      break;
    }
    if (status == LineReader::Status::kTooLong) {
      answer("null", Error{"request line is longer than " + std::to_string(kMaxLineBytes) + " bytes"});
      continue;
    }
    if (trim_white_space(line).empty()) continue;
    handle_line(line, route);
  }
  std::unique_lock lock(mutex_);
  all_answered_.wait(lock, [this] { return pending_ == 0; });
  return ending;
}

void HeadlessHost::handle_line(const std::string& line, const CommandRouter& route) {
  auto parsed = parse_json(line);
  if (!parsed.has_value()) {
    answer("null", unparsed_json_error("request is not valid JSON", parsed.error()));
    return;
  }
  json message = std::move(parsed).value();
  if (!message.is_object()) {
    answer("null", Error{"request is not a JSON object"});
    return;
  }
  // The id goes back as the text it came as: written again from its parsed value, 1.50 would come back
  // as 1.5 and an integer past 64 bits as a rounded double, which the caller could not match.
  std::string id(member_json_text(line, "id").value_or("null"));
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    answer(id, Error{"request has no string `cmd`"});
    return;
  }
  json args = json::object();
  if (const auto found = message.find("args"); found != message.end() && !found->is_null()) {
    if (!found->is_object()) {
      answer(id, Error{"request `args` is not a JSON object"});
      return;
    }
    args = std::move(*found);
  }

  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  CommandRequest request{
      .name = cmd->get<std::string>(),
      .args = std::move(args),
      .respond =
          [this, id = std::move(id)](CommandReply reply) {
            answer(id, reply);
            std::lock_guard lock(mutex_);
            if (--pending_ == 0) all_answered_.notify_all();
          },
  };
  if (!route(request)) {
    request.respond(Error{command_not_found_text(request.name)});
  }
}

void HeadlessHost::answer(std::string_view id_text, const CommandReply& reply) {
  std::string line = "{\"id\":";
  line += id_text;
  if (reply.has_value()) {
    line += ",\"ok\":" + reply.value() + "}";
  } else {
    line += ",\"err\":" + to_line(json(reply.error().message)) + "}";
  }
  std::lock_guard lock(mutex_);
  write_line(line);
}

void HeadlessHost::write_line(const std::string& line) {
  std::string bytes = line + "\n";
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(output_fd_, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // the reader went away; answers have nowhere to go
    written += static_cast<std::size_t>(count);
  }
}

}  // namespace cairn::host
