#pragma once

// Sets one environment variable for the life of the object and puts back what was there before, for
// tests of code that reads a setting from the environment as the program would find it. Make it before
// any thread that may read the environment starts, and let it outlive them: setenv races with getenv.

#include <cstdlib>
#include <optional>
#include <string>

namespace cairn::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace cairn::testing
