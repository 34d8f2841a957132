// A small ZIP writer over zlib's raw Deflate and CRC-32: entries are deflated
// straight from the caller's bytes into one growing archive held in memory.
// No Zip64: an entry, offset or entry count past the classic limits is an error.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace doc {

struct zipEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of the local header
};

struct zipArchive {
  std::string bytes;
  std::vector<zipEntry> entries;
  bool closed = false;
};

// Room for entries of these sizes without growing the buffer again.
void zipReserve(zipArchive& zip, std::uint64_t entryBytes, size_t entryCount, size_t nameBytes);
// Adds one entry compressed with Deflate, with DOS date and time 0.
std::expected<void, std::string> zipAdd(zipArchive& zip, std::string_view name, std::string_view data);
// Writes the central directory and its end record; the archive is then complete.
std::expected<void, std::string> zipClose(zipArchive& zip);

}  // namespace doc
