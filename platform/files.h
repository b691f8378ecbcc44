#pragma once
// Byte-stream files. Reading opens only regular files (never blocks on a FIFO
// or device). Writing goes to a temporary file in the target's folder that
// replaces the target only when file_close finds every byte written and synced.
// Where a new file could not take the old one's place (a folder that is not
// ours to write, other hard links, another owner or group) the old file is
// rewritten in place at file_close, once the disk has room for it.
#include <cstdint>
#include <string>

struct ByteFile;

ByteFile* file_open_read(const char* path);      // nullptr on any failure
long file_length(ByteFile* f);                   // whole length in bytes
int file_read_byte(ByteFile* f);                 // 0..255, or -1 at the end or on error
ByteFile* file_create(const char* path);         // nullptr if it cannot be written
int file_write_byte(ByteFile* f, uint8_t value); // 0, or -1 once anything failed
int file_close(ByteFile* f);                     // 0, or -1: a write or the commit failed
// For the end-signal handlers (async-signal-safe): removes the temporary file
// of a write in progress, which is then never committed.
void file_remove_pending();
// The folder a path names its file in: "." for a bare name, "/" at the root.
std::string folder_of(const std::string& path);

// The file a name finally stands for, links followed: the name a Save
// writes; for a link to nothing yet, the file opening it would make. The
// program follows links itself (a save keeps the link and replaces its
// target), so it applies the kernel's
// fs.protected_symlinks rule to every link on the way: in a sticky,
// world-writable folder (/tmp) a link is followed only when its owner is the
// one running the program or the folder's owner; another user's link there
// could point a run as root at any file. false with errno set: EACCES for
// such a link (file_error_text says why), ELOOP for too many links. Every
// file the program reads or writes by name is found through it.
bool resolve_target(const char* path, std::string& target);
// open(2) of the file a name stands for, through resolve_target. The target is
// opened with O_NOFOLLOW: a link put in its place since is not followed.
int file_open_named(const std::string& path, int flags, unsigned mode = 0);
// strerror(e), or for the link resolve_target last refused on this thread, the
// sentence saying whose link it is and where.
std::string file_error_text(int e);
