#pragma once

// How the semantic worker loads its model and how long it keeps things; tests shorten the times.
// Plain data, copied into the worker when it starts.

#include <chrono>
#include <memory>

#include "base/clock.h"
#include "semantic/embedding_model.h"

namespace cairn::semantic {

struct WorkerOptions {
  std::shared_ptr<EmbeddingFactory> factory;
  std::chrono::milliseconds idle_unload = std::chrono::seconds(180);
  std::chrono::seconds retry_after = std::chrono::seconds(120);
  // Pauses between tries of a database that could not be opened: doubling from the first to the last.
  std::chrono::milliseconds open_retry_first = std::chrono::milliseconds(250);
  std::chrono::milliseconds open_retry_max = std::chrono::seconds(10);
  // At the end of the queue, how long accepted changes that are held (a lock, a full disk) keep being
  // tried; the intake keeps what is still held then for the next start.
  std::chrono::milliseconds quit_write_limit = std::chrono::seconds(5);
  const Clock* clock = &system_clock();
};

}  // namespace cairn::semantic
