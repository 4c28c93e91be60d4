// Arbitrary bytes as a server message, a client message and a datagram: the readers, the
// session's dispatcher and the transport's datagram dispatch must never read past the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/session/media_protocol.h"
#include "media/session/media_session.h"
#include "media/session/stream_control.h"

namespace {

class Sink : public IStreamControlSink {
 public:
  int SendData(const void*, int) override { return 1; }
  void OnStreamNetType(int) override {}
  void HandleRecvVideoData(const uint8_t* d, int n) override { Touch(d, n); }
  void HandleRecvAudioData(const uint8_t* d, int n) override { Touch(d, n); }
  void HandleRecvFeedback(const uint8_t* d, int n) override {
    qv::media::AudioFeedback f;
    if (qv::media::ReadAudioFeedback(d, size_t(n), &f))
      for (size_t i = 0; i < qv::media::kFeedbackBlockSize; ++i) sum += f.block[i];
  }
  void Touch(const uint8_t* d, int n) {
    for (int i = 0; i < n; ++i) sum += d[i];
    qv::media::ST_UDP_VIDEO_HEAD v;
    qv::media::ST_UDP_AUDIO_HEAD a;
    qv::media::ReadVideoHead(d, size_t(n), &v);
    qv::media::ReadAudioHead(d, size_t(n), &a);
  }
  unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sink sink;
  static CStreamControl transport;  // never started: the session here has no transport
  transport.SetOwner(&sink);
  // Exact-size copies so that any read past the input is caught.
  std::vector<uint8_t> copy(data, data + size);
  qv::media::ReadServerMessage(copy.data(), copy.size());
  qv::media::ReadClientMessage(copy.data(), copy.size());
  transport.OnDatagram(copy.data(), int(copy.size()));
  CMediaSession session(nullptr, nullptr, nullptr, nullptr);
  session.ProcessRecvData(copy.data(), int(copy.size()));
  return 0;
}
