// ZIP archives written by the tests with minizip (link kivo_minizip).
#pragma once

#include <minizip/zip.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using ZipEntries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// An archive with the entries in order, compressed, or stored as they are; false when minizip
// fails.
inline bool WriteZip(const std::string& path, const ZipEntries& entries, bool stored = false) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return false;
    bool ok = true;
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo info = {};
        ok = ok &&
             zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 stored ? 0 : Z_DEFLATED,
                                 stored ? Z_NO_COMPRESSION : Z_DEFAULT_COMPRESSION) == ZIP_OK &&
             zipWriteInFileInZip(z, bytes.data(), unsigned(bytes.size())) == ZIP_OK &&
             zipCloseFileInZip(z) == ZIP_OK;
    }
    return zipClose(z, nullptr) == ZIP_OK && ok;
}
