/*
 * Packs and unpacks single-member gzip files with zlib. GzipFile writes the gzip header and
 * trailer itself around a raw deflate stream, and keeps a CRC-32 and a byte count as it reads the
 * source in 64 KiB chunks. Both unpackers give InflateStream a read callback and a write callback,
 * so one loop serves a file on disk and a buffer in memory. That loop also enforces the output cap
 * for both.
 */
#include "filetrans/gzip_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <zlib.h>

namespace qv::filetrans {

namespace {

constexpr size_t kChunk = 64 * 1024;

// Closes the FILE on early returns; the output file is instead released and closed by hand, so a
// failed close can still fail the call.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string OperationError(int code) {
  char text[64];
  std::snprintf(text, sizeof text, "problem with zipping/unzipping operation : %d", code);
  return text;
}

// Inflates a gzip stream fed by `read` into `write`; 0 when the member ended well.
template <class Read, class Write>
int InflateStream(Read read, Write write, uint64_t maxOutput, bool* tooLarge) {
  z_stream zs{};
  // 16 + MAX_WBITS makes zlib accept only a gzip wrapper and check the CRC-32 and length trailer
  // itself.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Z_MEM_ERROR;
  std::vector<uint8_t> in(kChunk), out(kChunk);
  uint64_t total = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      const size_t n = read(in.data(), in.size());
      if (n == 0) {
        rc = Z_DATA_ERROR;  // the member ended early
        break;
      }
      zs.next_in = in.data();
      zs.avail_in = uInt(n);
    }
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // Input and fresh output space were both on hand but inflate could not move, so this counts
      // as damaged data.
      if (rc == Z_BUF_ERROR) rc = Z_DATA_ERROR;
      break;
    }
    const size_t produced = out.size() - zs.avail_out;
    total += produced;
    // The cap is checked before writing, so a chunk that passes it is never written: with a cap of
    // 100000, the second full 65536-byte chunk brings the total to 131072 and fails.
    if (total > maxOutput) {
      *tooLarge = true;
      rc = Z_DATA_ERROR;
      break;
    }
    if (produced && !write(out.data(), produced)) {
      rc = Z_ERRNO;
      break;
    }
  }
  inflateEnd(&zs);
  // Decoding stops at the end of the first member; any later input is left unread.
  return rc == Z_STREAM_END ? 0 : rc;
}

}  // namespace

std::string GzipBaseName(const std::string& path) {
  // ':' also splits off a drive prefix, so "C:a.txt" gives "a.txt"; a path ending in a separator
  // gives an empty name.
  const size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool GzipFile(const std::string& source, const std::string& target, std::string* error) {
  if (source == target) {
    *error = "target name must be different than source name";
    return false;
  }
  File in(std::fopen(source.c_str(), "rb"));
  if (!in) {
    *error = "unable to open source file";
    return false;
  }
  File out(std::fopen(target.c_str(), "wb"));
  if (!out) {
    *error = "unable to create target file";
    return false;
  }
  // Header: magic, deflate, FNAME flag, MTIME 0, XFL 0, OS 11, then the base name.
  const std::string name = GzipBaseName(source);
  const uint8_t head[10] = {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 11};
  bool ok = std::fwrite(head, 1, sizeof head, out.get()) == sizeof head &&
            std::fwrite(name.c_str(), 1, name.size() + 1, out.get()) == name.size() + 1;
  z_stream zs{};
  // Negative window bits give raw deflate with no wrapper, since the header and trailer are
  // written here.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    *error = OperationError(Z_MEM_ERROR);
    return false;
  }
  std::vector<uint8_t> inBuf(kChunk), outBuf(kChunk);
  // length is uint32_t, so it wraps for inputs of 4 GiB or more, as the gzip ISIZE field does.
  uLong crc = crc32(0, nullptr, 0);
  uint32_t length = 0;
  int rc = Z_OK;
  bool eof = false;
  while (ok && rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && !eof) {
      const size_t n = std::fread(inBuf.data(), 1, inBuf.size(), in.get());
      if (std::ferror(in.get())) {
        ok = false;
        break;
      }
      // A short read marks the end of input; a source whose size is a multiple of 64 KiB ends on a
      // later zero-byte read instead.
      eof = n < inBuf.size();
      crc = crc32(crc, inBuf.data(), uInt(n));
      length += uint32_t(n);
      zs.next_in = inBuf.data();
      zs.avail_in = uInt(n);
    }
    zs.next_out = outBuf.data();
    zs.avail_out = uInt(outBuf.size());
    rc = deflate(&zs, eof ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) break;
    const size_t produced = outBuf.size() - zs.avail_out;
    if (produced && std::fwrite(outBuf.data(), 1, produced, out.get()) != produced) ok = false;
  }
  deflateEnd(&zs);
  // A failed read or write has already cleared ok, so it gets the generic message below instead of
  // a zlib code.
  if (ok && rc != Z_STREAM_END) {
    *error = OperationError(rc);
    return false;
  }
  uint8_t tail[8];
  for (int i = 0; i < 4; ++i) tail[i] = uint8_t(crc >> (8 * i)), tail[4 + i] = uint8_t(length >> (8 * i));
  ok = ok && std::fwrite(tail, 1, 8, out.get()) == 8;
  FILE* f = out.release();
  if (std::fclose(f) != 0) ok = false;
  if (!ok) *error = "problem while zipping file";
  return ok;
}

bool GunzipFile(const std::string& source, const std::string& target, std::string* error, uint64_t maxOutput) {
  if (source == target) {
    *error = "target name must be different than source name";
    return false;
  }
  File in(std::fopen(source.c_str(), "rb"));
  if (!in) {
    *error = "unable to open source file";
    return false;
  }
  File out(std::fopen(target.c_str(), "wb"));
  if (!out) {
    *error = "unable to create target file";
    return false;
  }
  // fread returns 0 both at end of file and on error; readError tells a failed read apart from a
  // truncated member.
  bool readError = false, tooLarge = false;
  const int rc = InflateStream(
      [&](uint8_t* p, size_t n) {
        size_t got = std::fread(p, 1, n, in.get());
        if (std::ferror(in.get())) readError = true;
        return got;
      },
      [&](const uint8_t* p, size_t n) { return std::fwrite(p, 1, n, out.get()) == n; }, maxOutput, &tooLarge);
  FILE* f = out.release();
  const bool closed = std::fclose(f) == 0;
  if (rc == Z_ERRNO || readError || !closed) {
    *error = "problem while unzipping file";
    return false;
  }
  if (rc != 0) {
    *error = OperationError(rc);
    return false;
  }
  return true;
}

bool GunzipBuffer(const uint8_t* data, size_t size, std::string* out, uint64_t maxOutput) {
  size_t pos = 0;
  bool tooLarge = false;
  out->clear();
  const int rc = InflateStream(
      [&](uint8_t* p, size_t n) {
        // Serves the buffer in slices of at most n bytes and then returns 0, which InflateStream
        // treats as an early end.
        size_t take = size - pos < n ? size - pos : n;
        if (take) std::copy(data + pos, data + pos + take, p);
        pos += take;
        return take;
      },
      [&](const uint8_t* p, size_t n) {
        out->append(reinterpret_cast<const char*>(p), n);
        return true;
      },
      maxOutput, &tooLarge);
  return rc == 0;
}

}  // namespace qv::filetrans
