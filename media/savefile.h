// Saving files without ever losing the previous good copy: the new content goes to a temporary
// file in the same folder, which replaces the target by a rename only once every byte was
// written, flushed to the disk and the file closed. A save that fails part-way leaves the old
// file exactly as it was and no temporary file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

// Opens a temporary file next to `target` (same folder, so that the final rename stays on one
// file system) with the permissions a newly created file gets. Returns the descriptor, or -1;
// `tempName` receives its name (at least strlen(target) + 8 bytes).
int OpenTempBeside(const char* target, char* tempName, size_t tempSize);

// Renames the finished temporary file over the target, or removes it when `ok` is false.
bool FinishTempFile(const char* tempName, const char* target, bool ok);

// Writes the parts one after the other as the new content of `target`, as described above.
bool ReplaceFile(const char* target, std::initializer_list<std::span<const uint8_t>> parts);
