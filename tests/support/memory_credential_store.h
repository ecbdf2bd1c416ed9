#pragma once

// An in-memory credential store for unit tests, with the three-way read of the real one. It can be
// made to fail like a keyring that is locked or out of reach, and to throw from a write, so that the
// callers' handling of each case can be tested without a desktop session.

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credential_store.h"

namespace cairn::testing {

class MemoryCredentialStore : public platform::CredentialStore {
 public:
  // What the real store answers for an entry in a locked collection.
  static constexpr std::string_view kLockedCollectionWriteText = "Cannot create an item in a locked collection";

  platform::CredentialRead read(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (read_failure_.has_value()) return Error{*read_failure_};
    const auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end()) return platform::CredentialAbsent{};
    return platform::SecretText(it->second);
  }

  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (throw_on_write_) throw std::runtime_error("credential store write threw");
    if (write_failure_.has_value()) return Error{*write_failure_};
    entries_[{std::string(service), std::string(user)}] = std::string(secret);
    return {};
  }

  Result<platform::CredentialRemoval> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    // The real store looks the entry up before it deletes it, so a failing lookup comes first.
    if (read_failure_.has_value()) return Error{*read_failure_};
    if (write_failure_.has_value()) return Error{*write_failure_};
    return entries_.erase({std::string(service), std::string(user)}) > 0 ? platform::CredentialRemoval::kRemoved
                                                                         : platform::CredentialRemoval::kNotFound;
  }

  // Test side: look at and change the entries directly, without counting.
  void put(std::string_view service, std::string_view user, std::string_view secret) {
    std::lock_guard lock(mutex_);
    entries_[{std::string(service), std::string(user)}] = std::string(secret);
  }
  std::optional<std::string> secret(std::string_view service, std::string_view user) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // Locked: reads fail as a locked item does, writes as a locked collection does.
  void lock() {
    fail_reads(std::string(platform::kLockedEntryText));
    fail_writes(std::string(kLockedCollectionWriteText));
  }
  void fail_reads(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    read_failure_ = std::move(text);
  }
  void fail_writes(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    write_failure_ = std::move(text);
  }
  void throw_on_write(bool enabled) {
    std::lock_guard lock(mutex_);
    throw_on_write_ = enabled;
  }

  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;  // guarded by mutex_
  std::optional<std::string> read_failure_;                             // guarded by mutex_
  std::optional<std::string> write_failure_;                            // guarded by mutex_
  bool throw_on_write_ = false;                                         // guarded by mutex_
  int reads_ = 0;                                                       // guarded by mutex_
  int writes_ = 0;                                                      // guarded by mutex_
};

}  // namespace cairn::testing
