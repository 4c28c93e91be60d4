/*
 * Reading loads the whole file, walks its RIFF chunks through ByteReader, averages the channels of
 * the data chunk into mono and resamples the result when the rates differ. WavWriter first writes
 * a header with a data size of 0 and then appends samples, counting their bytes. Close, which the
 * destructor also calls, seeks back and rewrites the header with the counted sizes.
 */
#include "outside/sounddev/wav_file.h"

#include <speex/speex_resampler.h>

#include <cstring>

#include "foundation/byte_io.h"
#include "foundation/log.h"

namespace qv::sounddev {

namespace {

// What a sound file can sensibly hold; beyond it a header is damaged or hostile (a 1 Hz file
// would be resampled into gigabytes).
constexpr uint32_t kMinRate = 8000, kMaxRate = 192000;
constexpr uint16_t kMaxChannels = 8;

// A file that cannot be opened yields no bytes; a read error ends the loop and keeps what was read
// so far.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

// The 44-byte header's RIFF size is 36 + dataBytes, which is the file minus the 8 bytes of the
// RIFF id and size. A 16000 Hz file gives a byte rate of 32000 and a block align of 2.
std::vector<uint8_t> Header(int rate, uint32_t dataBytes) {
  qv::ByteWriter w(44);
  w.Bytes("RIFF", 4).U32(36 + dataBytes).Bytes("WAVEfmt ", 8).U32(16);
  w.U16(1).U16(1).U32(uint32_t(rate)).U32(uint32_t(rate) * 2).U16(2).U16(16);  // PCM mono 16-bit
  w.Bytes("data", 4).U32(dataBytes);
  return w.Take();
}

// Output is sized to in * out / in + 1 in 64-bit arithmetic and then trimmed to what speex wrote;
// for example, 48000 samples from 48 kHz to 16 kHz get 16001 slots.
bool Resample(const std::vector<int16_t>& in, int inRate, int outRate, std::vector<int16_t>* out) {
  int err = 0;
  SpeexResamplerState* rs = speex_resampler_init(1, spx_uint32_t(inRate), spx_uint32_t(outRate), 5, &err);
  if (!rs) return false;
  out->assign(in.size() * uint64_t(outRate) / uint64_t(inRate) + 1, 0);
  spx_uint32_t inLen = spx_uint32_t(in.size());
  spx_uint32_t outLen = spx_uint32_t(out->size());
  speex_resampler_process_int(rs, 0, in.data(), &inLen, out->data(), &outLen);
  speex_resampler_destroy(rs);
  out->resize(outLen);
  return true;
}

}  // namespace

bool ReadWavMono(const std::string& path, int outRate, std::vector<int16_t>* samples) {
  std::vector<uint8_t> data = ReadAll(path);
  qv::ByteReader r(data.data(), data.size());
  char riff[4], wave[4];
  r.Bytes(riff, 4);
  r.U32();
  r.Bytes(wave, 4);
  if (!r.Ok() || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(wave, "WAVE", 4) != 0) return false;
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  // Each chunk has a 4-byte id and a 32-bit size; the size is clamped to what remains, so a
  // truncated chunk is read as far as it goes.
  while (r.Remaining() >= 8) {
    char id[4];
    r.Bytes(id, 4);
    uint32_t size = r.U32();
    if (size > r.Remaining()) size = uint32_t(r.Remaining());
    qv::ByteReader chunk(r.Current(), size);
    // The fmt chunk must come before data: otherwise format and bits are still 0, and the data
    // chunk is refused.
    if (std::memcmp(id, "fmt ", 4) == 0) {
      format = chunk.U16();
      channels = chunk.U16();
      rate = chunk.U32();
      chunk.Skip(6);  // byte rate, block align
      bits = chunk.U16();
      if (!chunk.Ok()) return false;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (format != 1 || bits != 16 || outRate <= 0) return false;
      if (rate < kMinRate || rate > kMaxRate || channels < 1 || channels > kMaxChannels) {
        LogPrintLevel(2, "<ReadWavMono>,%s: %u Hz, %u channels refused (8000-192000 Hz, 1-8 channels)\n", path.c_str(),
                      unsigned(rate), unsigned(channels));
        return false;
      }
      // A trailing partial frame is ignored; 1002 bytes of stereo gives 250 frames.
      const size_t frames = size / (2u * channels);
      std::vector<int16_t> mono(frames);
      for (size_t i = 0; i < frames; ++i) {
        int sum = 0;
        for (int c = 0; c < channels; ++c) sum += chunk.I16();
        // Integer division truncates toward zero: samples -3 and -2 average to -2.
        mono[i] = int16_t(sum / channels);
      }
      if (int(rate) == outRate) {
        *samples = std::move(mono);
        return true;
      }
      return Resample(mono, int(rate), outRate, samples);
    }
    // Chunks are padded to an even size, so the pad byte is skipped too, clamped to what remains.
    r.Skip(size + (size & 1) <= r.Remaining() ? size + (size & 1) : r.Remaining());
  }
  // Reached when no data chunk was found.
  return false;
}

WavWriter::~WavWriter() { Close(); }

// Any open file is finished first; the placeholder header counts 0 data bytes until Close.
bool WavWriter::Open(const std::string& path, int rate) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  dataBytes_ = 0;
  rate_ = rate;
  std::vector<uint8_t> h = Header(rate, 0);
  std::fwrite(h.data(), 1, h.size(), file_);
  return true;
}

void WavWriter::Write(const int16_t* samples, int count) {
  if (!file_ || count <= 0) return;
  qv::ByteWriter w(size_t(count) * 2);
  for (int i = 0; i < count; ++i) w.I16(samples[i]);
  std::fwrite(w.Data(), 1, w.Size(), file_);
  // Each call adds count * 2 bytes to the size written at Close.
  dataBytes_ += uint32_t(w.Size());
}

void WavWriter::Close() {
  if (!file_) return;
  // For 16000 samples, the data size is 32000 and the RIFF size is 32036.
  std::vector<uint8_t> h = Header(rate_, dataBytes_);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h.data(), 1, h.size(), file_);
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace qv::sounddev
