/*
 * Registers a SQLite VFS over the default one that can make the flush of a main database file fail
 * on demand. install() copies the default VFS and replaces its open; layered_open then places the
 * default layer's file behind a small header and gives SQLite a method table whose functions pass
 * each call on to that inner file. A process-wide counter, raised and lowered by the lifetime of
 * the objects, is read at each sync, so files already open through the layer start and stop
 * failing at once.
 */
#include "sql/database_sync_fault.hpp"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace sqlite {

namespace {

// A count and not a flag, so objects may overlap: with two alive, the end of one leaves the
// flushes failing until the other ends too.
std::atomic<int> failing_syncs{0};

// A file opened through the layer: SQLite's handle, then the default layer's own file right
// behind it in the same allocation (the layer's szOsFile covers both).
struct LayeredFile {
    // Has to stay the first member: SQLite passes a pointer to this handle, and the functions
    // below cast it back to the whole LayeredFile.
    sqlite3_file handle;
    sqlite3_file* inner;
    // Kept from the open, since a sync call does not say what kind of file it is for.
    bool main_database;
};

// Set before the layer is registered and not changed afterwards, so opens read it without a lock.
sqlite3_vfs* inner_vfs = nullptr;
// Static because SQLite keeps the pointer it is given at registration and does not copy the
// struct.
sqlite3_vfs layered_vfs{};

sqlite3_file* inner_of(sqlite3_file* file) { return reinterpret_cast<LayeredFile*>(file)->inner; }

// LayeredFile owns no resource of its own, and its memory belongs to SQLite, so closing the inner
// file is all there is to do.
int layered_close(sqlite3_file* file) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods != nullptr ? inner->pMethods->xClose(inner) : SQLITE_OK;
}
int layered_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xRead(inner, buffer, amount, offset);
}
int layered_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xWrite(inner, buffer, amount, offset);
}
int layered_truncate(sqlite3_file* file, sqlite3_int64 size) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xTruncate(inner, size);
}
int layered_sync(sqlite3_file* file, int flags) {
    // The one thing the layer changes.
    if (reinterpret_cast<LayeredFile*>(file)->main_database && failing_syncs.load(std::memory_order_acquire) > 0) {
        // Returned before the inner sync is reached: the data written earlier has gone through to
        // the inner file, but this flush is not asked of it.
        return SQLITE_IOERR_FSYNC;
    }
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xSync(inner, flags);
}
int layered_file_size(sqlite3_file* file, sqlite3_int64* size) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xFileSize(inner, size);
}
int layered_lock(sqlite3_file* file, int level) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xLock(inner, level);
}
int layered_unlock(sqlite3_file* file, int level) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xUnlock(inner, level);
}
int layered_check_reserved_lock(sqlite3_file* file, int* out) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xCheckReservedLock(inner, out);
}
int layered_file_control(sqlite3_file* file, int op, void* argument) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xFileControl(inner, op, argument);
}
int layered_sector_size(sqlite3_file* file) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xSectorSize(inner);
}
int layered_device_characteristics(sqlite3_file* file) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xDeviceCharacteristics(inner);
}
int layered_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    sqlite3_file* inner = inner_of(file);
    // The layer's own table claims version 3 for every file, so the inner file's version must be
    // checked here. A version 1 table ends before the shared memory methods, and reading them
    // would run past it.
    return inner->pMethods->iVersion >= 2 ? inner->pMethods->xShmMap(inner, region, size, extend, out)
                                          : SQLITE_IOERR_SHMMAP;
}
int layered_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->iVersion >= 2 ? inner->pMethods->xShmLock(inner, offset, n, flags) : SQLITE_IOERR_SHMLOCK;
}
void layered_shm_barrier(sqlite3_file* file) {
    sqlite3_file* inner = inner_of(file);
    if (inner->pMethods->iVersion >= 2) inner->pMethods->xShmBarrier(inner);
}
int layered_shm_unmap(sqlite3_file* file, int remove) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->iVersion >= 2 ? inner->pMethods->xShmUnmap(inner, remove) : SQLITE_OK;
}
int layered_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* inner = inner_of(file);
    // Memory-mapped reads came with version 3. A null pointer together with SQLITE_OK tells SQLite
    // to fall back to an ordinary xRead.
    if (inner->pMethods->iVersion >= 3) return inner->pMethods->xFetch(inner, offset, amount, out);
    *out = nullptr;
    return SQLITE_OK;
}
int layered_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->iVersion >= 3 ? inner->pMethods->xUnfetch(inner, offset, pointer) : SQLITE_OK;
}

const sqlite3_io_methods layered_methods = {
    3,
    &layered_close,
    &layered_read,
    &layered_write,
    &layered_truncate,
    &layered_sync,
    &layered_file_size,
    &layered_lock,
    &layered_unlock,
    &layered_check_reserved_lock,
    &layered_file_control,
    &layered_sector_size,
    &layered_device_characteristics,
    &layered_shm_map,
    &layered_shm_lock,
    &layered_shm_barrier,
    &layered_shm_unmap,
    &layered_fetch,
    &layered_unfetch,
};

int layered_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* layered = reinterpret_cast<LayeredFile*>(file);
    // The first byte after the header; the room for it comes from the szOsFile set in install().
    layered->inner = reinterpret_cast<sqlite3_file*>(layered + 1);
    layered->main_database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    // The inner VFS is passed and not the layer, because the default open expects its own struct.
    // Its result goes back unchanged.
    const int rc = inner_vfs->xOpen(inner_vfs, name, layered->inner, flags, out_flags);
    // SQLite closes the file through these methods even after a failed open once they are set.
    layered->handle.pMethods = layered->inner->pMethods != nullptr ? &layered_methods : nullptr;
    return rc;
}

}  // namespace

bool DatabaseSyncFailureForTests::install() noexcept {
    static std::once_flag once;
    static bool installed = false;
    // Concurrent first callers wait here until the registration is done; later calls return the
    // outcome of that one attempt.
    std::call_once(once, [] {
        inner_vfs = sqlite3_vfs_find(nullptr);
        if (inner_vfs == nullptr) return;
        // Every call but the open goes straight to the default layer, which takes this one's
        // handle for its own: none of its other calls looks past the fields copied here.
        layered_vfs = *inner_vfs;
        layered_vfs.zName = "corvanta_sync_fault";
        // SQLite allocates this many bytes per file. With a header of 24 bytes and a default layer
        // that needs 120, it asks for 144, and the inner file starts at byte 24.
        layered_vfs.szOsFile = static_cast<int>(sizeof(LayeredFile)) + inner_vfs->szOsFile;
        layered_vfs.xOpen = &layered_open;
        // The copy brought along the default layer's link in SQLite's list of VFSes; registration
        // sets the link anew.
        layered_vfs.pNext = nullptr;
        // The 1 makes the layer the default, so connections opened without naming a VFS go through
        // it.
        installed = sqlite3_vfs_register(&layered_vfs, 1) == SQLITE_OK;
    });
    return installed;
}

// The result of install() is dropped: if the layer was not taken, the counter still rises but no
// sync reads it, and flushes go on as usual.
DatabaseSyncFailureForTests::DatabaseSyncFailureForTests() noexcept {
    (void)install();
    failing_syncs.fetch_add(1, std::memory_order_acq_rel);
}

// The layer stays registered; once the count is back at zero it forwards syncs like any other
// call.
DatabaseSyncFailureForTests::~DatabaseSyncFailureForTests() { failing_syncs.fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace sqlite
