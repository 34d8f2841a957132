/*
 * An archive grows front to back in one string, so a position in that string is also the offset
 * stored in the file. Each add writes a local header, the name and the deflated data, then records
 * the entry; closing turns those records into the directory that readers start from. Reserving
 * space beforehand is optional and affects only reallocation. A failed add cuts the string back to
 * where it began, and a closed archive takes no more entries.
 */
#include "document/zip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace doc {

namespace {

constexpr std::uint64_t limit32 = 0xFFFFFFFFu;
constexpr size_t localHeaderSize = 30;
constexpr size_t centralHeaderSize = 46;
constexpr size_t endRecordSize = 22;

// ZIP fields are little-endian, so the low byte goes first; the signature 0x04034b50 comes out as
// "PK" followed by 3 and 4.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void patch32(std::string& out, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Raw Deflate of `data` appended to `out`; the number of bytes it added.
std::expected<std::uint64_t, std::string> deflateInto(std::string& out, std::string_view data) {
  z_stream z{};
  // Negative window bits select raw Deflate, without the zlib header and checksum that a ZIP entry
  // must not contain.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected("deflate: cannot start");
  const size_t start = out.size();
  const auto* in = reinterpret_cast<const Bytef*>(data.data());
  size_t inLeft = data.size();
  constexpr size_t chunk = 1u << 30;  // zlib counts in 32 bits
  int rc = Z_OK;
  // The body runs once even for empty data, so Z_FINISH still produces the short stream that a
  // Deflate entry of size 0 needs.
  do {
    size_t take = std::min(inLeft, chunk);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(take);
    in += take;
    inLeft -= take;
    int flush = inLeft == 0 ? Z_FINISH : Z_NO_FLUSH;
    // Before the last chunk this repeats until output space is left over, which means zlib has
    // taken the whole input; leaving sooner would drop bytes when next_in is set again. On the
    // last chunk it repeats until the stream has ended.
    do {
      // Grow by what the rest can take at most, so a reserved buffer is written in place.
      size_t room = std::max<size_t>(deflateBound(&z, static_cast<uLong>(z.avail_in)) + 64, 1u << 16);
      room = std::min(room, chunk);
      size_t used = out.size();
      out.resize(used + room);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z.avail_out = static_cast<uInt>(room);
      rc = deflate(&z, flush);
      out.resize(used + room - z.avail_out);
      // Z_BUF_ERROR is not a failure here: it comes when the previous call filled the output
      // exactly and nothing remains to be done.
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&z);
        out.resize(start);
        return std::unexpected("deflate failed");
      }
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (inLeft > 0);
  deflateEnd(&z);
  return out.size() - start;
}

std::uint32_t crcOf(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = reinterpret_cast<const Bytef*>(data.data());
  size_t left = data.size();
  while (left > 0) {
    uInt take = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    crc = crc32(crc, p, take);
    p += take;
    left -= take;
  }
  return static_cast<std::uint32_t>(crc);
}

void putCommon(std::string& out, const zipEntry& e) {
  put16(out, 20);  // version needed: Deflate
  put16(out, 0);   // flags
  put16(out, 8);   // method: Deflate
  put16(out, 0);   // time
  put16(out, 0);   // date
  put32(out, e.crc);
  put32(out, static_cast<std::uint32_t>(e.compressed));
  put32(out, static_cast<std::uint32_t>(e.size));
  put16(out, static_cast<std::uint32_t>(e.name.size()));
  put16(out, 0);  // extra field
}

}  // namespace

void zipReserve(zipArchive& zip, std::uint64_t entryBytes, size_t entryCount, size_t nameBytes) {
  // Names count twice because they stand in both the local header and the directory. The
  // thousandth allows for data that does not compress, and the final 64 KiB leaves room for
  // deflateInto's smallest growth step.
  std::uint64_t want = zip.bytes.size() + entryBytes + entryBytes / 1000 +
                       entryCount * (localHeaderSize + centralHeaderSize + 64) + 2 * nameBytes + endRecordSize +
                       (1u << 16);
  if (want < zip.bytes.max_size()) zip.bytes.reserve(static_cast<size_t>(want));
}

std::expected<void, std::string> zipAdd(zipArchive& zip, std::string_view name, std::string_view data) {
  if (zip.closed) return std::unexpected("zip: archive already closed");
  if (name.empty() || name.size() > 0xFFFF) return std::unexpected("zip: bad entry name");
  if (zip.entries.size() >= 0xFFFF) return std::unexpected("zip: too many entries");
  if (data.size() > limit32 || zip.bytes.size() > limit32) return std::unexpected("zip: entry too large");
  zipEntry e;
  e.name = std::string(name);
  // Taken before the header is written: it is the entry's address in the directory, the base for
  // the size patch and the point to cut back to on failure.
  e.offset = zip.bytes.size();
  e.size = data.size();
  e.crc = crcOf(data);

  put32(zip.bytes, 0x04034b50);
  putCommon(zip.bytes, e);
  zip.bytes += name;
  auto packed = deflateInto(zip.bytes, data);
  if (!packed || *packed > limit32) {
    zip.bytes.resize(e.offset);
    return std::unexpected(packed ? "zip: entry too large" : packed.error());
  }
  e.compressed = *packed;
  // The compressed size was written as 0 because it was not yet known. It sits at byte 18 of the
  // header: 4 for the signature, 10 for five 16-bit fields and 4 for the CRC.
  patch32(zip.bytes, e.offset + 18, static_cast<std::uint32_t>(e.compressed));
  zip.entries.push_back(std::move(e));
  return {};
}

std::expected<void, std::string> zipClose(zipArchive& zip) {
  if (zip.closed) return std::unexpected("zip: archive already closed");
  const std::uint64_t directoryStart = zip.bytes.size();
  if (directoryStart > limit32) return std::unexpected("zip: archive too large");
  for (const zipEntry& e : zip.entries) {
    put32(zip.bytes, 0x02014b50);
    put16(zip.bytes, 20);  // made by: MS-DOS attributes, version 2.0
    putCommon(zip.bytes, e);
    put16(zip.bytes, 0);  // comment
    put16(zip.bytes, 0);  // disk
    put16(zip.bytes, 0);  // internal attributes
    put32(zip.bytes, 0);  // external attributes
    put32(zip.bytes, static_cast<std::uint32_t>(e.offset));
    zip.bytes += e.name;
  }
  const std::uint64_t directorySize = zip.bytes.size() - directoryStart;
  if (directorySize > limit32) return std::unexpected("zip: archive too large");
  put32(zip.bytes, 0x06054b50);
  put16(zip.bytes, 0);  // this disk
  put16(zip.bytes, 0);  // disk of the directory
  // Written twice, for this disk and for the whole archive, which are the same here. The count
  // fits 16 bits because zipAdd stops at 65535 entries.
  put16(zip.bytes, static_cast<std::uint32_t>(zip.entries.size()));
  put16(zip.bytes, static_cast<std::uint32_t>(zip.entries.size()));
  put32(zip.bytes, static_cast<std::uint32_t>(directorySize));
  put32(zip.bytes, static_cast<std::uint32_t>(directoryStart));
  put16(zip.bytes, 0);  // no comment
  zip.closed = true;
  return {};
}

}  // namespace doc
