/*
 * Tests CAudioInstance through its public methods. The fixture makes a virtual device, a
 * debugger-output hook that collects log lines, and a fresh engine for each test. Sink keeps what
 * the engine's callbacks deliver, so assertions can run after the calls: encoded packets with
 * their info, record-tap bytes and PCM-tap frames. A frame is 320 samples of 16-bit mono at 16
 * kHz, 20 ms, which is why the manual clock advances 20 per captured frame.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_instance.h"
#include "audio/receive/media_feeder_registry.h"
#include "engine_test_support.h"
#include "foundation/log.h"
#include "platform/os/clock.h"
#include "platform/os/debug_output.h"

namespace {

// One frame in bytes: 320 samples of 2 bytes each.
constexpr int kFrame = 640;

std::vector<short> Frame(short value) { return std::vector<short>(320, value); }

struct Sink {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<AUDIO_FRAME_INFO> infos;
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::vector<short>> pcm;
  // The payload is copied out because assertions read it after the engine has gone on to the next
  // frame.
  static int OnPacket(void* user, AUDIO_FRAME_INFO* p) {
    Sink* s = static_cast<Sink*>(user);
    // The 64 bytes in front of the packet are the caller's to write.
    std::memset(p->pData - 64, 0xEE, 64);
    s->packets.emplace_back(p->pData, p->pData + p->nDataLen);
    s->infos.push_back(*p);
    return 0;
  }
  static void OnRecord(void* user, const BYTE* data, int len) {
    static_cast<Sink*>(user)->records.emplace_back(data, data + len);
  }
  // The tap reports a byte count, so bytes / 2 gives the sample count: 640 bytes are 320 shorts.
  static void OnPcm(void* user, const short* pcm, int bytes) {
    static_cast<Sink*>(user)->pcm.emplace_back(pcm, pcm + bytes / 2);
  }
};

class EngineTest : public ::testing::Test {
 protected:
  // Order matters. The device must exist before the engine opens it, and the hook must be
  // installed before the engine is built so its log lines reach lines_.
  void SetUp() override {
    enginetest::Device();
    SetDefaultLog(&log_);
    oldHook_ = qv::os::SetDebugOutputHook([this](const std::string& s) {
      std::lock_guard<std::mutex> l(m_);
      lines_.push_back(s);
    });
    engine_ = std::make_unique<CAudioInstance>(&enginetest::Mixers());
  }
  // The engine is destroyed first, so any lines it logs while closing still reach the hook and
  // log_, which are restored or released only afterwards.
  void TearDown() override {
    engine_.reset();
    qv::os::SetDebugOutputHook(oldHook_);
    SetDefaultLog(nullptr);
  }
  // The value is passed by address. Per the table below, the result is 1 when the engine accepts a
  // value and 0 when it refuses it.
  int Set(int id, int v) { return engine_->SetParam(id, &v); }
  int Get(int id, int* v) { return engine_->GetParam(id, v); }
  void Capture(std::vector<short> f) { engine_->HandleCapAudioData(f.data(), int(f.size() * 2)); }
  // The 0x5555 prefill makes untouched samples visible, so a result of 0 proves the engine wrote
  // silence.
  std::vector<short> Play() {
    std::vector<short> buf(320, 0x5555);
    engine_->FillPlayback(buf.data(), kFrame);
    return buf;
  }
  // Takes m_ because the hook appends to lines_ under the same mutex.
  int CountLines(const std::string& needle) {
    std::lock_guard<std::mutex> l(m_);
    int n = 0;
    for (const std::string& s : lines_) n += s.find(needle) != std::string::npos;
    return n;
  }
  // Sends one raw frame as codec type 1. The ASSERT requires the engine to accept it, so the
  // stream must be added first; on failure it leaves only this helper.
  void InputPcm(int stream, short value) {
    std::vector<short> f = Frame(value);
    AUDIO_FRAME_INFO p{};
    p.nStreamID = stream;
    p.nCodecType = 1;
    p.nDataLen = kFrame;
    p.pData = reinterpret_cast<uint8_t*>(f.data());
    ASSERT_EQ(engine_->InputPacket(&p), 1);
  }

  CLog log_{LOG_TO_DEBUGGER, nullptr, false};
  qv::os::DebugOutputHook oldHook_;
  std::mutex m_;
  std::vector<std::string> lines_;
  std::unique_ptr<CAudioInstance> engine_;
  Sink sink_;
};

// Each case sets a value, then reads it back. For example, {3, 5, 1, 1, 2} accepts 5 but reads 2;
// {104, 6, 0, 1, 1} refuses 6 and keeps the earlier 1; a repeated {9, 1} is refused; unknown id
// 200 fails both ways.
TEST_F(EngineTest, ParameterTable) {
  // Opening selects the devices' mixers, which the volume and mute parameters use.
  ASSERT_TRUE(engine_->OpenCapture(0, &sink_, &Sink::OnPacket));
  ASSERT_TRUE(engine_->OpenPlayback(0));
  struct Case {
    int id;
    int setValue;
    int setResult;
    int getResult;
    int getValue;  // -1: not checked
  };
  const Case cases[] = {
      {1, 1, 1, 1, 1},     {1, 0, 1, 1, 0},    {2, 1, 1, 1, 1},     {3, 5, 1, 1, 2},   {3, 0, 1, 1, 0},
      {4, 1, 1, 1, 1},     {7, 1, 1, 1, 1},    {7, 0, 1, 1, 0},     {8, 1, 0, 1, 1},   {8, 0, 0, 1, 0},
      {9, 1, 1, 1, 1},     {9, 1, 0, 1, 1},    {9, 0, 1, 1, 0},     {10, 1, 0, 1, 1},  {11, 1, 0, 1, 1},
      {11, 0, 0, 1, 0},    {101, 5, 0, 1, 0},  {103, 1, 1, 1, 1},   {103, 0, 1, 1, 0}, {104, 1, 1, 1, 1},
      {104, 6, 0, 1, 1},   {104, 0, 1, 1, 0},  {105, 3, 0, 1, 6},   {107, 2, 1, 1, 2}, {107, 99, 0, 1, 0},
      {107, 0x102, 1, 1, 2}, {200, 1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Set(c.id, c.setValue), c.setResult) << "set " << c.id << " = " << c.setValue;
    // A sentinel, so a Get that does not write its out value fails whenever getValue is checked.
    int v = -12345;
    EXPECT_EQ(Get(c.id, &v), c.getResult) << "get " << c.id;
    if (c.getValue != -1) {
      EXPECT_EQ(v, c.getValue) << "value of " << c.id;
    }
  }
  // 102: the first read switches the mixer's meter on and gives 0.
  int v = -1;
  EXPECT_EQ(Get(102, &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(Set(102, 1), 0);
  // 106: the stored value is the result, the out value is left alone.
  EXPECT_EQ(Set(106, 42), 1);
  v = 7;
  EXPECT_EQ(Get(106, &v), 42);
  EXPECT_EQ(v, 7);
  // Volumes in percent on the fake mixers.
  EXPECT_EQ(Set(5, 50), 1);
  EXPECT_EQ(Get(5, &v), 1);
  EXPECT_NEAR(v, 50, 1);
  EXPECT_EQ(Set(6, 20), 1);
  EXPECT_EQ(Get(6, &v), 1);
  EXPECT_NEAR(v, 20, 1);
  // A null value pointer is refused in both directions.
  EXPECT_EQ(engine_->GetParam(1, nullptr), 0);
  EXPECT_EQ(engine_->SetParam(1, nullptr), 0);
  engine_->CloseCapture();
  engine_->ClosePlayback();
}

TEST_F(EngineTest, StreamsAndFeedbackOperations) {
  // Stream 65535 exists without any AddStream call.
  EXPECT_EQ(engine_->HasStream(65535), 1);  // the mixer's own stream
  EXPECT_EQ(engine_->AddStream(3), 1);
  // A duplicate AddStream is refused with 0.
  EXPECT_EQ(engine_->AddStream(3), 0);
  EXPECT_EQ(engine_->HasStream(3), 1);
  EXPECT_EQ(engine_->GetStreamValue(3), 0);
  EXPECT_EQ(engine_->SetStreamValue(3, 1), 1);
  EXPECT_EQ(engine_->SetStreamValue(4, 1), 0);
  EXPECT_EQ(engine_->GetStreamState(3), 0);
  BYTE block[32];
  std::memset(block, 0xAB, sizeof block);
  // The last byte keeps 0xAB, so the feedback written for a stream fills less than the 32-byte
  // block.
  EXPECT_EQ(engine_->GetFeedback(3, block), 1);
  EXPECT_EQ(block[31], 0xAB);
  EXPECT_EQ(engine_->GetFeedback(4, block), 0);
  EXPECT_EQ(engine_->InputFeedback(block), 1);
  AUDIO_FRAME_INFO p{};
  p.nStreamID = 4;
  // A packet for a stream that was never added is refused.
  EXPECT_EQ(engine_->InputPacket(&p), 0);
  EXPECT_EQ(engine_->RemoveStream(3), 1);
  EXPECT_EQ(engine_->RemoveStream(3), 0);
}

TEST_F(EngineTest, SendingProducesPacketsWithHeadroom) {
  engine_->OpenCapture(0, &sink_, &Sink::OnPacket);
  ASSERT_EQ(Set(107, AUDIO_CODEC_OPUS_VOICE), 1);
  // Capture alone never reaches the packet callback while parameter 10 is 0.
  for (int i = 0; i < 3; ++i) Capture(Frame(3000));
  EXPECT_TRUE(sink_.packets.empty()) << "send is off";
  int level = -1;
  Get(101, &level);
  Set(10, 1);
  // Four frames give four packets with sequence numbers 1 to 4, each 50 bytes.
  for (int i = 0; i < 4; ++i) Capture(Frame(3000));
  ASSERT_EQ(sink_.infos.size(), 4u);
  for (size_t i = 0; i < sink_.infos.size(); ++i) {
    EXPECT_EQ(sink_.infos[i].bLocal, 1);
    EXPECT_EQ(sink_.infos[i].nStreamID, 0);
    EXPECT_EQ(sink_.infos[i].nCodecType, AUDIO_CODEC_OPUS_VOICE);
    EXPECT_EQ(sink_.infos[i].nFECType, 0);
    EXPECT_EQ(sink_.infos[i].dwTimeStamp, 0u);
    EXPECT_EQ(sink_.infos[i].nSequence, int(i) + 1);
    EXPECT_EQ(sink_.packets[i].size(), 50u);
  }
  // The capture level follows the microphone every 100 ms of the clock; pause freezes it.
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  // Twelve 20-ms frames cover 240 ms, more than two of the 100-ms level updates.
  for (int i = 0; i < 12; ++i) {
    Capture(Frame(12288));  // half of full scale: level 50
    clock.Advance(20);
  }
  int before = -1, after = -2;
  Get(101, &before);
  EXPECT_EQ(before, 50);
  const size_t sent = sink_.infos.size();
  // While parameter 8 is 1, silent frames neither move the level nor produce packets; after it is
  // cleared, the level drops to 0.
  Set(8, 1);
  for (int i = 0; i < 12; ++i) {
    Capture(Frame(0));
    clock.Advance(20);
  }
  Get(101, &after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(sink_.infos.size(), sent);
  Set(8, 0);
  for (int i = 0; i < 12; ++i) {
    Capture(Frame(0));
    clock.Advance(20);
  }
  Get(101, &after);
  EXPECT_EQ(after, 0);
  engine_->CloseCapture();
}

TEST_F(EngineTest, FramesOfOtherSizesAreRefused) {
  engine_->OpenCapture(0, &sink_, &Sink::OnPacket);
  Set(107, AUDIO_CODEC_PCM);
  Set(10, 1);
  Set(9, 1);
  std::vector<short> big(4000, 100);
  // 8000 bytes is not one frame, and null data is rejected, so neither produces a packet even with
  // send and loopback on.
  engine_->HandleCapAudioData(big.data(), 8000);
  engine_->HandleCapAudioData(nullptr, kFrame);
  EXPECT_TRUE(sink_.packets.empty());
  std::vector<short> out(4000, 7);
  // An 8000-byte request is answered with silence over the whole buffer, which was prefilled with
  // 7.
  engine_->FillPlayback(out.data(), 8000);
  for (short s : out) ASSERT_EQ(s, 0);
  engine_->CloseCapture();
}

TEST_F(EngineTest, LoopbackPlaysTheOwnMicrophone) {
  EXPECT_EQ(Set(9, 1), 1);
  // With loopback on, the three frames come back in capture order, and a fourth Play finds the
  // queue empty and gives 0.
  for (int i = 0; i < 3; ++i) Capture(Frame(short(100 + i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Play()[0], short(100 + i));
  EXPECT_EQ(Play()[0], 0);
}

TEST_F(EngineTest, RemoteStreamsAreMixedForPlayback) {
  engine_->AddStream(1);
  engine_->AddStream(2);
  // Three frames are queued per stream before the first Play; the result at sample 17 is the plain
  // sum 1000 + 234.
  for (int i = 0; i < 3; ++i) {
    InputPcm(1, 1000);
    InputPcm(2, 234);
  }
  EXPECT_EQ(Play()[17], 1234);
}

TEST_F(EngineTest, PcmAndRecordTapsDeliverTheMix) {
  engine_->AddStream(1);
  engine_->SetPcmCallback(&sink_, &Sink::OnPcm);
  engine_->SetRecordCallback(&sink_, AUDIO_CODEC_PCM, &Sink::OnRecord);
  for (int i = 0; i < 3; ++i) InputPcm(1, 500);
  Play();
  // One Play gives exactly one callback on each tap, carrying the mixed frame.
  ASSERT_EQ(sink_.pcm.size(), 1u);
  EXPECT_EQ(sink_.pcm[0][100], 500);
  ASSERT_EQ(sink_.records.size(), 1u);
  ASSERT_EQ(sink_.records[0].size(), size_t(kFrame));
  short first;
  std::memcpy(&first, sink_.records[0].data(), 2);
  EXPECT_EQ(first, 500);
  // Switched off: nothing more arrives.
  engine_->SetPcmCallback(nullptr, nullptr);
  // Clearing the callbacks stops both taps from delivering anything on the next Play.
  engine_->SetRecordCallback(nullptr, 1, nullptr);
  Play();
  EXPECT_EQ(sink_.pcm.size(), 1u);
  EXPECT_EQ(sink_.records.size(), 1u);
}

TEST_F(EngineTest, RecordCodecEncodesAndIsMadeAfreshAfterSwitchingOff) {
  std::vector<short> voice(320);
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = short(4000 * std::sin(i * 0.2));
  engine_->AddStream(1);
  auto playVoice = [&] {
    for (int i = 0; i < 3; ++i) {
      AUDIO_FRAME_INFO p{};
      p.nStreamID = 1;
      p.nCodecType = 1;
      p.nDataLen = kFrame;
      p.pData = reinterpret_cast<uint8_t*>(voice.data());
      engine_->InputPacket(&p);
    }
    for (int i = 0; i < 3; ++i) Play();
  };
  // What a fresh encoder makes of the first frame.
  IAudioCodec* enc = AUDIO_Codec_Create(AUDIO_CODEC_OPUS_RECORD, AUDIO_CODEC_ENCODER);
  std::vector<uint8_t> fresh(200);
  fresh.resize(size_t(enc->Encode(voice.data(), WORD(kFrame), fresh.data(), 200)));
  AUDIO_Codec_Release(&enc);

  engine_->SetRecordCallback(&sink_, AUDIO_CODEC_OPUS_RECORD, &Sink::OnRecord);
  playVoice();
  ASSERT_EQ(sink_.records.size(), 3u);
  EXPECT_EQ(sink_.records[0], fresh);
  // The third packet differs from a fresh encoding of the same voice frame.
  EXPECT_NE(sink_.records[2], fresh);  // the encoder carries state
  engine_->SetRecordCallback(nullptr, AUDIO_CODEC_OPUS_RECORD, nullptr);
  // Switching the tap off and on again resets the encoder, so the first new packet again matches
  // the fresh one.
  engine_->SetRecordCallback(&sink_, AUDIO_CODEC_OPUS_RECORD, &Sink::OnRecord);
  playVoice();
  ASSERT_EQ(sink_.records.size(), 6u);
  EXPECT_EQ(sink_.records[3], fresh);
}

TEST_F(EngineTest, MediaFeederReplacesOrJoinsTheMicrophone) {
  engine_->OpenCapture(0, &sink_, &Sink::OnPacket);
  Set(107, AUDIO_CODEC_PCM);
  Set(10, 1);
  auto sample = [&] {
    short s;
    std::memcpy(&s, sink_.packets.back().data() + 20, 2);
    return s;
  };
  IMediaAudioFeeder* feeder = CreateMediaFeeder();
  ASSERT_NE(feeder, nullptr);
  // A feeder without frames: the microphone becomes silence, logged once per frame.
  const int before = CountLines("CAudioInstance::HandleCapAudioData(PBYTE pbData,int nDataLen)");
  for (int i = 0; i < 3; ++i) {
    Capture(Frame(1000));
    EXPECT_EQ(sample(), 0);
  }
  EXPECT_EQ(CountLines("CAudioInstance::HandleCapAudioData(PBYTE pbData,int nDataLen)") - before, 3);
  // Mixing on: without a media frame the microphone passes.
  Set(11, 1);
  Capture(Frame(1000));
  EXPECT_EQ(sample(), 1000);
  // Frames ready: replaced, then mixed with saturation.
  CMediaAudioFeeder* f = static_cast<CMediaAudioFeeder*>(feeder);
  WAVEFORMATEX w = MakePcmFormat(16000, 1);
  f->SetFormat(&w);
  // Four frames' worth of media at 32000 leaves three frames queued for output.
  std::vector<short> media(320 * 4, 32000);
  f->ProcessBlock(reinterpret_cast<uint8_t*>(media.data()), uint32_t(media.size() * 2));
  ASSERT_EQ(f->OutputQueue().GetBufferBusyCount(), 3u);
  Capture(Frame(1000));
  // The mixed sum 32000 + 1000 is clamped to 32767.
  EXPECT_EQ(sample(), 32767);
  Set(11, 0);
  Capture(Frame(1000));
  // With mixing off, the media frame replaces the microphone entirely.
  EXPECT_EQ(sample(), 32000);
  // The record tap hears the replaced frame through the local source.
  engine_->SetPcmCallback(&sink_, &Sink::OnPcm);
  for (int i = 0; i < 3; ++i) {
    Capture(Frame(1000));  // no media frame left: silence replaces the microphone
  }
  DestroyMediaFeeder(feeder);
  Capture(Frame(1000));
  EXPECT_EQ(sample(), 1000);  // no feeder: the microphone as it is
  engine_->CloseCapture();
}

TEST_F(EngineTest, RecordTapAddsTheReplacedLocalSound) {
  IMediaAudioFeeder* feeder = CreateMediaFeeder();
  CMediaAudioFeeder* f = static_cast<CMediaAudioFeeder*>(feeder);
  WAVEFORMATEX w = MakePcmFormat(16000, 1);
  f->SetFormat(&w);
  std::vector<short> media(320 * 4, 700);
  f->ProcessBlock(reinterpret_cast<uint8_t*>(media.data()), uint32_t(media.size() * 2));
  engine_->SetPcmCallback(&sink_, &Sink::OnPcm);
  engine_->AddStream(1);
  for (int i = 0; i < 3; ++i) {
    Capture(Frame(1000));  // replaced by the media frames (700)
    InputPcm(1, 50);
  }
  Play();
  ASSERT_EQ(sink_.pcm.size(), 1u);
  // The PCM tap receives the remote 50 plus the media's 700, not the microphone's 1000.
  EXPECT_EQ(sink_.pcm[0][9], 750);  // remote 50 + local media 700
  DestroyMediaFeeder(feeder);
}

TEST_F(EngineTest, NoCallbackArrivesAfterDestruction) {
  // The most recently built engine holds the devices: this one, built after the fixture's.
  auto engine = std::make_unique<CAudioInstance>(&enginetest::Mixers());
  int v = AUDIO_CODEC_PCM;
  engine->SetParam(AUDIO_PARAM_CODEC_TYPE, &v);
  v = 1;
  engine->SetParam(AUDIO_PARAM_SEND, &v);
  engine->SetPcmCallback(&sink_, &Sink::OnPcm);
  ASSERT_TRUE(engine->OpenCapture(0, &sink_, &Sink::OnPacket));
  ASSERT_TRUE(engine->OpenPlayback(0));
  // Four pumps of the manual device give two packets and two PCM frames.
  enginetest::Device().Pump(4);
  EXPECT_EQ(sink_.packets.size(), 2u);
  EXPECT_EQ(sink_.pcm.size(), 2u);
  engine.reset();
  // After reset, further pumps add no packet and no PCM frame, so no callback reaches sink_ once
  // the engine is gone.
  enginetest::Device().Pump(4);
  EXPECT_EQ(sink_.packets.size(), 2u);
  EXPECT_EQ(sink_.pcm.size(), 2u);
}

// Each callback checks that it came with its own user value while another thread keeps
// swapping the pair.
struct Tagged {
  int tag;
  std::atomic<int>* torn;
  std::atomic<int>* calls;
};
// Each callback increments torn when the user value it receives carries the other callback's tag.
void TagA(void* user, const short*, int) {
  Tagged* t = static_cast<Tagged*>(user);
  if (t->tag != 1) ++*t->torn;
  ++*t->calls;
}
void TagB(void* user, const short*, int) {
  Tagged* t = static_cast<Tagged*>(user);
  if (t->tag != 2) ++*t->torn;
  ++*t->calls;
}

TEST_F(EngineTest, CallbackAndUserValueAreSwappedTogether) {
  std::atomic<int> torn{0}, calls{0};
  Tagged a{1, &torn, &calls}, b{2, &torn, &calls};
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  engine_->SetPcmCallback(&a, &TagA);
  // The thread swaps the callback pair continuously while the main thread fills playback.
  std::thread swapper([&] {
    while (!stop) {
      engine_->SetPcmCallback(&b, &TagB);
      engine_->SetPcmCallback(&a, &TagA);
      ++swaps;
    }
  });
  std::vector<short> buf(320);
  // Runs at least 5000 fills and continues until 2000 swaps have happened, so the fills overlap
  // many swaps.
  for (int i = 0; i < 5000 || swaps < 2000; ++i) engine_->FillPlayback(buf.data(), kFrame);
  stop = true;
  swapper.join();
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
