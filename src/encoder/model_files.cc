#include "encoder/model_files.h"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/atomic_file.h"
#include "encoder/encoder_config.h"
#include "encoder/safetensors_file.h"
#include "encoder/sentencepiece_tokenizer.h"
#include "platform/address.h"
#include "platform/app_folders.h"
#include "platform/http_client.h"

namespace cairn::encoder {
namespace {

// Small files first, so a hub that refuses us is found out before the large download.
constexpr std::array kFiles = {kModelConfigFile, kModelTokenizerFile, kModelWeightsFile};

std::string file_url(std::string base_url, std::string_view name) {
  if (!base_url.ends_with('/')) base_url += '/';
  return base_url.append(name);
}

// The hub answers for large files with a redirect to its content store. The client follows none by
// itself, so it is done here, staying on the scheme of the address we started from.
constexpr int kMaxRedirects = 5;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Attempt {
  std::optional<std::string> redirect;  // where to ask next, when the reply was a redirect
};

// One request for the file; the body goes to a fresh temporary file that is put in place only when
// whole and checked.
Result<Attempt> fetch_once(const ModelSource& source, const std::string& url, std::string_view name,
                           const std::filesystem::path& target) {
  auto file = AtomicFile::create(target);
  if (!file.has_value()) return file.error();
  std::optional<Error> write_error;
  std::uint64_t received = 0;
  platform::HttpRequest request;
  request.url = url;
  request.time_limit = source.time_limit_per_file;
  request.stop = source.stopping;
  request.on_body = [&](std::string_view bytes) {
    auto written = file->write(bytes);
    if (!written.has_value()) {
      write_error = written.error();
      return false;
    }
    received += bytes.size();
    return true;
  };
  const platform::HttpOutcome outcome = platform::send_http_request(request);
  if (write_error.has_value()) return *write_error;
  if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome)) return Error{failure->text};

  const auto& reply = std::get<platform::HttpReply>(outcome);
  if (is_redirect(reply.status)) {
    const auto location = reply.header("Location");
    if (!location.has_value() || location->empty()) return Error{"a redirect without a location"};
    auto next = platform::resolve_address(url, *location);
    if (!next.has_value()) return with_cause("a redirect to an unreadable address", next.error());
    return Attempt{*std::move(next)};
  }
  if (reply.status != 200) return Error{"HTTP status " + std::to_string(reply.status)};
  if (const auto length = reply.header("Content-Length"); length.has_value() && *length != std::to_string(received)) {
    return Error{"the reply ended after " + std::to_string(received) + " of " + *length + " bytes"};
  }
  // Every byte went straight to the temporary file's descriptor, so reading it back by name sees them
  // all. A writer that goes without a commit removes its temporary file, so a failed download leaves
  // nothing behind.
  if (auto checked = check_model_file(name, file->temp_path()); !checked.has_value()) return checked.error();
  auto committed = file->commit();
  if (!committed.has_value()) return committed.error();
  return Attempt{};
}

Result<void> download(const ModelSource& source, const std::filesystem::path& folder, std::string_view name) {
  const std::string failed = "could not download " + std::string(name);
  const std::string scheme = source.base_url.substr(0, source.base_url.find(':') + 1);
  std::string url = file_url(source.base_url, name);
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    auto attempt = fetch_once(source, url, name, folder / name);
    if (!attempt.has_value()) return with_cause(failed, attempt.error());
    if (!attempt->redirect.has_value()) return {};
    url = *attempt->redirect;
    if (!url.starts_with(scheme + "//")) return with_cause(failed, Error{"a redirect to another scheme"});
  }
  return with_cause(failed, Error{"too many redirects"});
}

}  // namespace

std::filesystem::path model_folder(const std::filesystem::path& cache_folder, const ModelSource& source) {
  return cache_folder / source.model_name / source.revision;
}

Result<void> check_model_file(std::string_view name, const std::filesystem::path& path) {
  if (name == kModelConfigFile) {
    if (auto config = read_encoder_config(path); !config.has_value()) return config.error();
  } else if (name == kModelTokenizerFile) {
    if (auto tokenizer = SentencePieceTokenizer::load(path); !tokenizer.has_value()) return tokenizer.error();
  } else if (name == kModelWeightsFile) {
    // Mapping the file reads none of it; parsing the header touches only the pages that hold it.
    if (auto weights = SafetensorsFile::open(path); !weights.has_value()) return weights.error();
  } else {
    return Error{"`" + std::string(name) + "` is not one of the model's files"};
  }
  return {};
}

Result<std::filesystem::path> ensure_model_files(const std::filesystem::path& cache_folder, const ModelSource& source) {
  const auto folder = model_folder(cache_folder, source);
  std::vector<std::string_view> missing;
  for (const auto name : kFiles) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / name, error)) {
      missing.push_back(name);
      continue;
    }
    if (check_model_file(name, folder / name).has_value()) continue;
    // A damaged file goes at once and is fetched again with the missing ones: a fetch that fails
    // then leaves no file that a later load would take for the model.
    if (std::filesystem::remove(folder / name, error); error) {
      return Error{"could not remove a damaged " + std::string(name) + " from the model cache: " + error.message()};
    }
    missing.push_back(name);
  }
  if (missing.empty()) return folder;

  if (auto address = platform::check_service_address(source.base_url); !address.has_value()) {
    return with_cause("model hub address refused", address.error());
  }
  if (auto created = platform::create_owner_only_folder(folder); !created.has_value()) return created.error();
  for (const auto name : missing) {
    if (auto downloaded = download(source, folder, name); !downloaded.has_value()) return downloaded.error();
  }
  return folder;
}

}  // namespace cairn::encoder
