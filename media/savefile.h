// Saving files without losing the previous good copy and without undoing what the user set up.
//
// Where the folder allows it, the new content goes to a temporary file beside the target, which
// replaces the target by a rename only once every byte was written, flushed to the disk and the
// file closed; a save that fails part-way leaves the old file exactly as it was and no temporary
// file behind. Around that:
// - a symbolic link is followed: its final target is the file that is replaced, the link stays;
// - the new file gets the old file's permissions (and, where allowed, its owner and group); a
//   file that did not exist gets what an ordinary new file gets;
// - a file the user has made read-only (no write bit, or not writable for this user) is never
//   replaced: the save fails;
// - when the folder does not let a file be created but the file itself is writable, the file is
//   rewritten in place, cut to the new length, flushed and synced. Here a failure part-way can
//   leave the file damaged; it is reported.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

// One save in progress.
struct SaveFile {
    int Fd = -1;                  // where the content goes
    bool InPlace = false;         // writing the target itself rather than a temporary beside it
    char Target[PATH_MAX] = {};   // the file that receives the content (links followed)
    char Temp[PATH_MAX + 8] = {}; // the temporary file, when not in place
};

// Prepares the save of `target`. Returns the descriptor to write from offset 0, or -1 when the
// file cannot be saved (read-only, not a plain file, no folder, no way to create it).
int BeginSave(SaveFile& save, const char* target);

// Ends the save: with `ok`, cuts the file at the current offset of the descriptor, syncs and
// closes it and (when not in place) renames the temporary over the target; without `ok`, or
// when any of that fails, removes the temporary. Returns whether the target now holds the new
// content.
bool EndSave(SaveFile& save, bool ok);

// Writes the parts one after the other as the new content of `target`, as described above.
bool ReplaceFile(const char* target, std::initializer_list<std::span<const uint8_t>> parts);
