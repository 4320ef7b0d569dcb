// Saving files without losing the previous good copy and without undoing what the user set up.
//
// Where the folder allows it, the new content goes to a temporary file beside the target, which
// replaces the target by a rename only once every byte was written and flushed to the disk; a
// save that fails part-way (a full disk, a file-size limit) leaves the old file exactly as it was
// and no temporary file behind. Around that:
// - a symbolic link is followed: its final target is the file that is replaced, the link stays;
// - the new file gets the old file's permissions (and, where allowed, its owner and group); a
//   file that did not exist gets what an ordinary new file gets;
// - a file the user has made read-only (no write bit, or not writable for this user) is never
//   replaced: the save fails;
// - when the folder does not let a file be created, or does not let this user replace the file
//   (a shared folder with the sticky bit, holding another user's file that this user may
//   write), but the file itself is writable, the file is rewritten in place: one write of the
//   whole content, cut to its length, synced. A kill or power loss during that rewrite can
//   leave the file damaged; a failure that is seen is reported.
//
// The temporary file's name is short whatever the target's: ".kivo-HHHHHHHH-XXXXXX" in the
// target's folder, where HHHHHHHH stands for the target's own name and XXXXXX makes it unique.
// While a save runs its temporary file is locked (flock), so that RemoveStaleTemporaries can tell
// the leftovers of a killed run from a save of another running instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

// Writes the parts one after the other as the new content of `target`, as described above.
// Returns whether the target now holds the new content.
bool ReplaceFile(const char* target, std::initializer_list<std::span<const uint8_t>> parts);

// Creates a temporary file for a new content of `target`, named as above in the target's folder,
// locked while it stays open and with the permissions of an ordinary new file; its name goes to
// `name`. Returns the descriptor, or -1 (errno from the creation, ENAMETOOLONG for a name too
// long).
int CreateTemporaryFor(const char* target, std::string& name);

// Removes the temporary files that saves of `target` left behind when their run was killed:
// only names of the pattern above made for this target, only this user's own files, not
// written for a while, and not locked by a save still running.
void RemoveStaleTemporaries(const char* target);

// A write beyond the process's file-size limit (ulimit -f) raises SIGXFSZ, which ends the
// program by default: with the signal ignored the write fails with EFBIG, as a full disk does.
// Machine start-up (SetUpMachine) does so for the disks, tapes, recordings and dumps of every
// program; ReplaceFile also on every save, since a save can come before the machine starts (the
// menu's settings), and the tape when it opens an image.
void IgnoreFileSizeSignal();
