// gzip files (one member) on zlib: deflate level 6, FNAME = the source's base name, MTIME 0,
// XFL 0, OS 11. Failures carry the compressor's text, which the callers log.
#pragma once
#include <cstdint>
#include <string>

namespace qv::filetrans {

// Largest output an unpacking may produce; more is a failure.
constexpr uint64_t kGunzipMaxOutput = uint64_t(256) << 20;

// The part of a path after its last '/', '\' or ':'.
std::string GzipBaseName(const std::string& path);

// Compresses source into target (created or replaced). False with *error set on failure.
bool GzipFile(const std::string& source, const std::string& target, std::string* error);

// Unpacks a single-member gzip file into target. False with *error set on failure (the target
// may then hold part of the output; the caller deletes it).
bool GunzipFile(const std::string& source, const std::string& target, std::string* error,
                uint64_t maxOutput = kGunzipMaxOutput);

// Unpacks a gzip member held in memory (for fuzzing and tests); false on any damage.
bool GunzipBuffer(const uint8_t* data, size_t size, std::string* out, uint64_t maxOutput = kGunzipMaxOutput);

}  // namespace qv::filetrans
