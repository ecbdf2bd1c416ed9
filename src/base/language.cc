#include "base/language.h"

#include <atomic>

namespace cairn {
namespace {

// Relaxed is enough: the language guards no other data, and a reader racing a change may take
// either value.
std::atomic<MessageLanguage> current_language{MessageLanguage::kEnglish};

}  // namespace

MessageLanguage message_language() { return current_language.load(std::memory_order_relaxed); }

void set_language(std::string_view language) {
  const MessageLanguage chosen = language == "da" ? MessageLanguage::kDanish : MessageLanguage::kEnglish;
  current_language.store(chosen, std::memory_order_relaxed);
}

std::string_view localized(const BilingualText& text) { return text.in(message_language()); }

}  // namespace cairn
