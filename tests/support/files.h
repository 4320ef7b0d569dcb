// File helpers shared by the tests: private scratch folders and whole-file reads and writes.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>
#include <zlib.h>

// A fresh folder under the system's temporary directory, removed with everything in it when the
// test ends.
class ScratchDir {
  public:
    explicit ScratchDir(const char* tag = "kivo") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, sorted: shows what a save left behind.
    std::vector<std::string> List() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

// A scratch folder that is the current directory while it lives, as the machine reads and writes
// its files relative to the current directory.
class ScratchCwd {
  public:
    explicit ScratchCwd(const char* tag = "kivo")
        : dir_(tag), old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.Path());
    }
    ~ScratchCwd() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    ScratchCwd(const ScratchCwd&) = delete;
    ScratchCwd& operator=(const ScratchCwd&) = delete;

    const std::string& Path() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }

  private:
    ScratchDir dir_;
    std::filesystem::path old_;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// Runs `save` under a file-size limit of `limit` bytes (ulimit -f), as a program started with
// the limit meets it: SIGXFSZ has its default action, which ends the program, unless the code
// under test keeps it off itself (then the writes beyond the limit fail with EFBIG, as on a full
// disk).
template <class F> inline bool WithFileSizeLimit(rlim_t limit, F save) {
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = limit;
    auto oldHandler = std::signal(SIGXFSZ, SIG_DFL);
    setrlimit(RLIMIT_FSIZE, &small);
    bool result = save();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return result;
}

// gzip-compressed files, as the machine writes state files.
inline void WriteGzFile(const std::string& path, const std::vector<uint8_t>& data) {
    gzFile f = gzopen(path.c_str(), "wb");
    gzwrite(f, data.data(), static_cast<unsigned>(data.size()));
    gzclose(f);
}

inline std::vector<uint8_t> ReadGzFile(const std::string& path) {
    std::vector<uint8_t> out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[0x4000];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return out;
}
