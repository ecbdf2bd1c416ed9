/*
 * Sets the process umask to 077 and keeps the previous value in an atomic for later reads.
 */
#include "platform/file_mask.h"

#include <sys/stat.h>

#include <atomic>

namespace cairn::platform {
namespace {

std::atomic<mode_t> started_with{022};

}  // namespace

void make_new_files_private() { started_with.store(::umask(077)); }

mode_t desktop_file_mask() { return started_with.load(); }

}  // namespace cairn::platform
