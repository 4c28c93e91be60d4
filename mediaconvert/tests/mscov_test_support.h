// Shared pieces of the conversion tests: parameter records, test pictures and sound, and a
// reader of written files through libavformat.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mediaconvert/qvmscovapi.h"

namespace qv::mscov::test {

constexpr uint32_t kI420 = 0x30323449;

MSCOV_PARAM MakeParam(const std::string& path, bool audio, bool video, uint16_t width = 320, uint16_t height = 240);
// An I420 picture whose content moves with n.
std::vector<uint8_t> I420Frame(int width, int height, int n);
// ms of a 440 Hz tone, 16-bit mono at rate.
std::vector<uint8_t> Tone(int ms, int rate, int startSample = 0);

struct ProbedStream {
  int number = 0;  // the file's stream number
  bool video = false;
  double start = 0;
  double end = 0;  // last packet's time plus its duration, in seconds
  std::vector<uint8_t> extradata;
  int packets = 0;
  int keyPackets = 0;
  std::vector<bool> keys;
  int decoded = 0;  // video frames the decoder gave
};

struct ProbedFile {
  bool opened = false;
  std::vector<ProbedStream> streams;
  uint64_t fileSizeField = 0;  // the File Properties Object's file size
  uint64_t length = 0;         // bytes on disk
};

ProbedFile ProbeFile(const std::string& path);

}  // namespace qv::mscov::test
