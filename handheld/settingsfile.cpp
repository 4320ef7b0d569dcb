#include "handheld/settingsfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <span>

#include "media/regularfile.h"
#include "media/savefile.h"

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool IsComment(const std::string& line) {
    const std::string t = Trim(line);
    return t.empty() || t[0] == '#' || t[0] == ';';
}

// Splits "name = value"; false for a line that is neither that nor a comment.
bool Split(const std::string& line, std::string& name, std::string& value) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    name = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    if (name.empty()) return false;
    for (char c : name)
        if (!(c == '_' || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9')))
            return false;
    return true;
}

// One line without its newline; false at the end of the file. A last line without a newline
// still counts.
bool ReadLine(FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n') line += static_cast<char>(c);
    return c == '\n' || !line.empty();
}

int LastLineOf(const SettingsFile& file, const char* name) {
    std::string n, v;
    for (int i = static_cast<int>(file.Lines.size()) - 1; i >= 0; --i)
        if (!IsComment(file.Lines[i]) && Split(file.Lines[i], n, v) && n == name) return i;
    return -1;
}

} // namespace

void ReadSettingsFile(SettingsFile& file, const char* path, const char* program, FILE* err) {
    file.Path = path;
    file.Lines.clear();
    file.Rewritable = true;
    // Only a regular file: a FIFO in its place would hold the start until a writer came.
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) return;
    FILE* in = fdopen(fd, "rb");
    if (!in) {
        close(fd);
        return;
    }
    std::string line, n, v;
    // A settings file is a few lines; anything far larger is not one, and is not read whole.
    constexpr size_t MAX_LINES = 4096;
    while (file.Lines.size() < MAX_LINES && ReadLine(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!IsComment(line) && !Split(line, n, v) && err)
            std::fprintf(err, "%s: %s:%zu: line ignored (not \"name = value\")\n", program, path,
                         file.Lines.size() + 1);
        file.Lines.push_back(line);
    }
    // Written back, the lines past the limit would be lost.
    if (file.Lines.size() == MAX_LINES && ReadLine(in, line)) file.Rewritable = false;
    std::fclose(in);
}

bool SettingValue(const SettingsFile& file, const char* name, std::string& value) {
    const int at = LastLineOf(file, name);
    if (at < 0) return false;
    std::string n;
    Split(file.Lines[at], n, value);
    return true;
}

bool SetSettingValue(SettingsFile& file, const char* name, const std::string& value) {
    // A line break would end the line inside the value: the rest would be read back as a
    // line of its own, perhaps as another setting.
    if (value.find_first_of("\r\n") != std::string::npos) return false;
    const std::string line = std::string(name) + " = " + value;
    const int at = LastLineOf(file, name);
    if (at >= 0)
        file.Lines[at] = line;
    else
        file.Lines.push_back(line);
    return true;
}

bool WriteSettingsFile(const SettingsFile& file) {
    if (!file.Rewritable) return false;
    std::string text;
    for (const std::string& line : file.Lines) text += line + "\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return ReplaceFile(file.Path.c_str(), {std::span<const uint8_t>(bytes, text.size())});
}
