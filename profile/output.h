// Saving a file (a configuration file) so that a failed save never loses the
// file that was there, under the kernel's own rules for the name given.
//
// Contract in brief:
//  - The name is opened as fopen("wb") would open it, only without
//    truncating, so the kernel decides what may be written: permissions, its
//    checks on links in sticky folders (fs.protected_symlinks) and on files
//    there (fs.protected_regular, fs.protected_fifos). No link is resolved
//    here, and a link that points nowhere is refused: it creates no file.
//  - A regular file (or a new name) is replaced whole: the data goes into a
//    temporary file in the same folder, is flushed to disk and is renamed
//    over the name, which keeps its owner, group and permissions.
//  - Where a rename cannot be used (a folder we may not write to, a sticky
//    folder, a file with other hard links, a file whose owner we cannot give
//    back, a bind-mounted file) the file is written in place from the
//    complete data: room is reserved, the data written, the file cut to its
//    length and flushed. Before its first byte the write in place checks
//    what would cut it short (the file-size limit, a full file system) and
//    refuses with the file untouched. A device or a FIFO is written in place
//    as well.
//  - The report names the step that failed, its errno, and whether the file
//    that was there is still untouched.
//  - Temporary names are random, so no set of files made in advance blocks a
//    save. While a temporary file exists its name is registered, and
//    outputRemoveTemporary() removes it: a fatal-signal handler calls it so
//    that no temporary file outlives the process.
#pragma once

#include <cstddef>

enum OutputStatus {
  OUTPUT_OK = 0,
  OUTPUT_CANNOT_CREATE,  // the name cannot be opened or created for writing
  OUTPUT_WRITE_FAILED    // a later step failed (see the report)
};

struct OutputReport {
  const char* step = nullptr;  // the step that failed, e.g. "rename"; null when none did
  int error = 0;               // that step's errno
  bool in_place = false;       // the file was (being) written in place
  bool old_intact = true;      // what was there is untouched (false once an in-place write began)
};

// `report` may be null. `lock_fd` is for a file this process holds a flock
// on (*lock_fd, a descriptor open on `path`): a replacement is locked the
// same way before it takes the name, and *lock_fd is then the replacement's
// descriptor, so that the name is never unlocked in between. The caller
// closes the old descriptor (which still holds the old file's lock). A
// write in place keeps the file, and *lock_fd with it.
OutputStatus writeOutputFile(const char* path, const unsigned char* data, std::size_t size, OutputReport* report,
                             int* lock_fd = nullptr);

// Removes the temporary file of a save in progress, if there is one.
// Async-signal-safe (unlink only); a second call does nothing.
void outputRemoveTemporary();
