// A fresh temporary directory that becomes the current directory for the test's lifetime.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

struct TempDir {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir;
    TempDir() {
        char tmpl[] = "/tmp/kivo-core-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::current_path(dir);
    }
    ~TempDir() {
        std::filesystem::current_path(old);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

inline void WriteBytes(const std::string& name, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const std::string& name) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return data;
    int c;
    while ((c = std::fgetc(f)) != EOF) data.push_back(uint8_t(c));
    std::fclose(f);
    return data;
}

// size bytes where byte i is (i * 7 + seed) & 0xFF: no two ROMs or pages look alike.
inline std::vector<uint8_t> Pattern(size_t size, int seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++) v[i] = uint8_t(i * 7 + seed + (i >> 13));
    return v;
}
