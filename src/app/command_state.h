#pragma once

// Which managed state each value of the command table's state column stands for. A handler that is
// handed a state declares its type; only the types below have a column value, so a handler of any
// other type does not compile, and one whose row names another state fails at registration. Data
// only, read by any thread.

#include "app/command_table.h"

namespace cairn::assistant {
class AssistantScope;
}  // namespace cairn::assistant
namespace cairn::cloud {
struct CloudService;
}  // namespace cairn::cloud
namespace cairn::semantic {
class SemanticHandle;
}  // namespace cairn::semantic
namespace cairn::crypto {
class CryptoState;
}  // namespace cairn::crypto
namespace cairn::documents {
class DoclingWorker;
}  // namespace cairn::documents

namespace cairn::app {

// kNone for every type that no row can name.
template <class State>
inline constexpr StateParam kStateColumn = StateParam::kNone;

template <>
inline constexpr StateParam kStateColumn<semantic::SemanticHandle> = StateParam::kSemanticHandle;
template <>
inline constexpr StateParam kStateColumn<crypto::CryptoState> = StateParam::kCryptoState;
template <>
inline constexpr StateParam kStateColumn<documents::DoclingWorker> = StateParam::kDoclingWorker;
template <>
inline constexpr StateParam kStateColumn<assistant::AssistantScope> = StateParam::kAssistantScope;
template <>
inline constexpr StateParam kStateColumn<cloud::CloudService> = StateParam::kCloudService;

}  // namespace cairn::app
