// The settings file: a text file of "name = value" lines that the menu reads at start-up and
// rewrites when the user changes a setting.
//
// The file is the user's as much as the program's: comments, blank lines and names this
// program does not know stay where they are when it is rewritten, and only the values the
// program sets change. A damaged line (no "=", or no name before it) is ignored with one
// message on standard error and kept as it was.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct SettingsFile {
    std::string Path;
    std::vector<std::string> Lines; // the file as read, one entry per line, without newlines
    bool Rewritable = true;         // false when the file was too long to be read whole
};

// Reads the file into `file` (an empty list when it does not exist or cannot be read). Each
// damaged line is named on `err` with the program's name, the file and the line number. Only
// the first 4096 lines are read; a longer file is never rewritten.
void ReadSettingsFile(SettingsFile& file, const char* path, const char* program, FILE* err);

// The value of the last line that sets `name`, trimmed; false when no line sets it.
bool SettingValue(const SettingsFile& file, const char* name, std::string& value);

// Sets `name` to `value`: the last line that sets it is rewritten, others are left as they
// are; a name that no line sets gets a new line at the end. False, with nothing changed, for
// a value that holds a line break (a folder's name may).
bool SetSettingValue(SettingsFile& file, const char* name, const std::string& value);

// Writes the lines back through the safe save (media/savefile.h). False when the file could
// not be written, or was too long to be read whole; the old file is then untouched.
bool WriteSettingsFile(const SettingsFile& file);
