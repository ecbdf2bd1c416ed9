/*
 * Puts a SQLite VFS in front of the default one to simulate failing writes. The constructor
 * registers a copy of the default VFS with its own open(), which places a small shim before each
 * real file; from then on SQLite calls the static functions in kMethods, and these forward to the
 * real file. Only write() consults the failure code, which is shared by the whole process because
 * the callbacks receive no pointer to the object.
 */
#pragma once

// A disk that can be made to refuse writes: while it lives, every SQLite file the process opens goes
// through a thin layer over the real files whose writes fail with a chosen SQLite code (a full disk,
// an I/O error) until the test lets them pass again. Everything else is the real file's.

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace cairn::semantic::testing {

// Create it before opening the databases under test and close them before it goes, since their
// connections keep using vfs_. Only one may live at a time: a second would take the first for the
// real VFS, and open() would call itself without end.
class FailingWritesVfs {
 public:
  FailingWritesVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    real_vfs() = real_;
    vfs_ = *real_;
    vfs_.zName = "failing-writes";
    // SQLite allocates this many bytes per file, so one block holds the shim and the real file
    // behind it. With 16 bytes for the shim and 120 for the real file, it would be 136.
    vfs_.szOsFile = static_cast<int>(sizeof(ShimFile)) + real_->szOsFile;
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FailingWritesVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  FailingWritesVfs(const FailingWritesVfs&) = delete;
  FailingWritesVfs& operator=(const FailingWritesVfs&) = delete;

  // SQLITE_FULL, SQLITE_IOERR_WRITE, ...; SQLITE_OK lets writes pass.
  void fail_writes_with(int code) { failure() = code; }

 private:
  struct ShimFile {
    // Must stay the first member: SQLite passes a pointer to it, which is cast back to ShimFile.
    sqlite3_file base;
    sqlite3_file* real;
  };

  static std::atomic<int>& failure() {
    static std::atomic<int> code{SQLITE_OK};
    return code;
  }
  static sqlite3_vfs*& real_vfs() {
    static sqlite3_vfs* vfs = nullptr;
    return vfs;
  }
  static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    // Clears pMethods, so that a failed open that never sets it reads as null below.
    std::memset(shim->real, 0, static_cast<std::size_t>(real_vfs()->szOsFile));
    const int opened = real_vfs()->xOpen(real_vfs(), name, shim->real, flags, out_flags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open, so the shim must
    // mirror the real file here.
    shim->base.pMethods = shim->real->pMethods != nullptr ? &kMethods : nullptr;
    return opened;
  }

  static int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
  static int read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
  }
  static int write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    // The code is read once, so the value tested is the value returned even if another thread
    // changes it in between.
    if (const int code = failure(); code != SQLITE_OK) return code;
    return real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
  static int sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
  static int file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
  static int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
  static int unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
  static int check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
  static int file_control(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
  }
  static int sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
  static int device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
  static int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
  }
  static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
  static int shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }
  // No memory-mapped reads: SQLite then reads through read().
  static int fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
  }
  static int unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

  // The entries are matched by position and must follow the order of sqlite3_io_methods.
  static constexpr sqlite3_io_methods kMethods = {
      3,         &close,       &read,           &write,        &truncate,    &sync,   &file_size,
      &lock,     &unlock,      &check_reserved, &file_control, &sector_size, &device, &shm_map,
      &shm_lock, &shm_barrier, &shm_unmap,      &fetch,        &unfetch,
  };

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
};

}  // namespace cairn::semantic::testing
