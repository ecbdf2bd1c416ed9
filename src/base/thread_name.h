#pragma once

// Naming our threads, so that ps, top, gdb and core files say what each one is. Linux keeps at most
// kMaxThreadNameBytes bytes of a name and refuses a longer one, which would leave the thread with the
// name of the thread that started it; so every name we give fits.

#include <pthread.h>

#include <cstddef>
#include <string_view>

namespace cairn {

inline constexpr std::size_t kMaxThreadNameBytes = 15;

// Names `thread`, cut to kMaxThreadNameBytes. The thread that starts another names it, so that the
// name is in place before the start returns. Any thread of the process may call it.
void name_thread(pthread_t thread, std::string_view name);

}  // namespace cairn
