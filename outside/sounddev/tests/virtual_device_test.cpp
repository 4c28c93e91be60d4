/*
 * Exercises the virtual sound device under manual and real-time pacing, and its WAV reader. Each
 * test builds a VirtualSoundConfig, starts the device with a RampClient, and runs periods with
 * Pump or lets the device thread run. It then checks what the client captured, what was played, or
 * what the WAV reader accepted. The ramp makes every played sample carry its own position, so an
 * echo or a written file can be checked sample by sample.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/log.h"
#include "platform/os/debug_output.h"
#include "outside/sounddev/tests/test_signals.h"
#include "outside/sounddev/virtual_sound_device.h"
#include "outside/sounddev/wav_file.h"
#include "testing/temp_dir.h"

namespace qv::sounddev {
namespace {

// Plays a ramp 0,1,2,... and records every captured period.
struct RampClient : ISoundDeviceClient {
  // Next ramp value, counting from 0 across all playback calls.
  int16_t next = 0;
  std::vector<int16_t> captured;
  // Atomic because under real-time pacing the device thread increments it while the test thread
  // reads it.
  std::atomic<int> capturePeriods{0};
  void OnDevicePlayback(int16_t* pcm, int samples) override {
    for (int i = 0; i < samples; ++i) pcm[i] = next++;
  }
  void OnDeviceCapture(const int16_t* pcm, int samples) override {
    captured.insert(captured.end(), pcm, pcm + samples);
    ++capturePeriods;
  }
};

TEST(VirtualSoundDevice, RoomEchoReturnsThePlayedSignalAfterTheDelay) {
  VirtualSoundConfig config;
  config.pacing = VirtualSoundConfig::Pacing::kManual;
  config.echoDelayMs = 60;
  config.echoGain = 0.5f;
  VirtualSoundDevice device(config);
  RampClient client;
  ASSERT_TRUE(device.Start(0, 0, &client));
  device.Pump(10);
  ASSERT_EQ(client.captured.size(), size_t(10 * kDevicePeriod));
  // 60 ms at 48 kHz is 2880 samples; until then the echo ring still holds the zeros it was created
  // with, so the capture is exactly silent.
  const size_t delay = 60 * 48;
  for (size_t i = 0; i < delay; ++i) ASSERT_EQ(client.captured[i], 0) << i;
  // Sample i carries ramp value i - 2880 at gain 0.5, rounded half away from zero: at i = 2977 the
  // played 97 returns as 48.5, then 49. Only every 97th sample is checked.
  for (size_t i = delay; i < client.captured.size(); i += 97)
    EXPECT_EQ(client.captured[i], int16_t(std::lround(double(int16_t(i - delay)) * 0.5))) << i;
  device.Stop();
}

TEST(VirtualSoundDevice, CountsNamesAndStartFailures) {
  VirtualSoundConfig config;
  config.pacing = VirtualSoundConfig::Pacing::kManual;
  config.captureNames = {"Mic A", "Mic B"};
  config.playbackNames = {"Out"};
  VirtualSoundDevice device(config);
  std::string name;
  EXPECT_EQ(device.CaptureDeviceCount(), 2);
  EXPECT_EQ(device.PlaybackDeviceCount(), 1);
  EXPECT_TRUE(device.CaptureDeviceName(1, &name));
  EXPECT_EQ(name, "Mic B");
  EXPECT_FALSE(device.PlaybackDeviceName(1, &name));
  RampClient client;
  // Two capture names make capture index 2 out of range; one playback name makes playback index 1
  // out of range.
  EXPECT_FALSE(device.Start(2, 0, &client));
  EXPECT_FALSE(device.Start(0, 1, &client));
  // The armed failure is spent on the next Start that passes the running and client checks, even
  // though its indices are valid.
  device.FailNextStart();
  EXPECT_FALSE(device.Start(0, 0, &client));
  EXPECT_TRUE(device.Start(1, 0, &client));
  EXPECT_EQ(device.LastCaptureIndex(), 1);
  device.Stop();
  // Only the successful Start counts; the three refused ones leave StartCount untouched.
  EXPECT_EQ(device.StartCount(), 1);
  EXPECT_EQ(device.StopCount(), 1);
}

TEST(VirtualSoundDevice, CapturesAWavFileAndWritesThePlayedSignal) {
  qv::testing::TempDir dir;
  std::vector<int16_t> tone = testsig::Tone(16000, 0.1, 500.0, 10000.0);
  {
    // The enclosing scope ends the writer's lifetime before the device opens the file.
    WavWriter w;
    ASSERT_TRUE(w.Open(dir.File("in.wav"), 16000));
    w.Write(tone.data(), int(tone.size()));
  }
  VirtualSoundConfig config;
  config.pacing = VirtualSoundConfig::Pacing::kManual;
  config.captureWav = dir.File("in.wav");
  config.loopCapture = false;
  config.playbackWav = dir.File("out.wav");
  VirtualSoundDevice device(config);
  RampClient client;
  ASSERT_TRUE(device.Start(0, 0, &client));
  device.Pump(12);
  device.Stop();
  // 0.1 s at 16 kHz becomes about 4800 samples at 48 kHz, then silence.
  const double loud = testsig::MeanSquare(client.captured.data() + 1000, 3000);
  // A sine's mean square is its amplitude squared over 2, here 5e7, with 1e7 tolerance; the window
  // from 1000 to 4000 stays away from the converted signal's edges.
  EXPECT_NEAR(loud, 10000.0 * 10000.0 / 2, 10000.0 * 10000.0 / 10);
  // loopCapture is false and no echo is configured, so after the file ends the capture is exact
  // zeros.
  EXPECT_EQ(testsig::MeanSquare(client.captured.data() + 5000, 500), 0.0);
  std::vector<int16_t> played;
  ASSERT_TRUE(ReadWavMono(dir.File("out.wav"), kDeviceRate, &played));
  ASSERT_EQ(played.size(), size_t(12 * kDevicePeriod));
  // The ramp starts at 0 on the first period, so the written file holds each sample's own index.
  EXPECT_EQ(played[1234], int16_t(1234));
}

TEST(VirtualSoundDevice, RealTimePacingRunsOnePeriodEveryTenMilliseconds) {
  VirtualSoundConfig config;
  VirtualSoundDevice device(config);
  RampClient client;
  // The clock is read before Start, so the elapsed time covers the whole run; the first period
  // runs at once before any 10 ms wait, which the +2 allowance absorbs.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(device.Start(0, 0, &client));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  device.Stop();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Never ahead of real time; behind it only as far as a loaded machine holds the thread back.
  EXPECT_LE(client.capturePeriods.load(), ms / 10.0 + 2.0);
  // At least 10 of about 30 possible periods, so a slow machine still passes.
  EXPECT_GE(client.capturePeriods.load(), 10);
}

TEST(VirtualSoundDevice, RejectsFilesThatAreNotSixteenBitPcm) {
  qv::testing::TempDir dir;
  // A 16-byte file with the RIFF and WAVE tags but no format chunk.
  qv::testing::WriteFile(dir.File("bad.wav"), std::string("RIFF\x10\0\0\0WAVEjunk", 16));
  std::vector<int16_t> samples;
  EXPECT_FALSE(ReadWavMono(dir.File("bad.wav"), kDeviceRate, &samples));
  EXPECT_FALSE(ReadWavMono(dir.File("missing.wav"), kDeviceRate, &samples));
}

// Headers with absurd rates or channel counts are refused (and logged) before anything is
// allocated or resampled; the limits themselves are accepted.
TEST(VirtualSoundDevice, RefusesRatesAndChannelCountsOutsideTheLimits) {
  qv::testing::TempDir dir;
  auto wav = [&](uint32_t rate, uint16_t channels) {
    // A PCM header: RIFF with a zero size, WAVE, then a 16-byte fmt chunk.
    std::string h("RIFF\0\0\0\0WAVEfmt \x10\0\0\0", 20);
    auto u16 = [&](uint16_t v) { h += char(v & 0xFF), h += char(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
    // Format 1 (PCM), channel count, rate, byte rate, block align and 16 bits per sample, each
    // written little-endian.
    u16(1), u16(channels), u32(rate), u32(rate * 2u * channels), u16(uint16_t(2 * channels)), u16(16);
    h += "data";
    // A data chunk of 4 bytes per channel, that is, two 16-bit frames.
    u32(4u * channels);
    h += std::string(4u * channels, '\x01');
    const std::string path = dir.File("f" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
    qv::testing::WriteFile(path, h);
    return path;
  };
  std::string logged;
  // Debugger output is routed into logged so the test can see whether the reader logged a refusal;
  // the previous hook is restored at the end.
  auto previous = qv::os::SetDebugOutputHook([&](const std::string& s) { logged += s; });
  CLog log(LOG_TO_DEBUGGER, nullptr, false);
  SetDefaultLog(&log);
  struct Case {
    uint32_t rate;
    uint16_t channels;
    bool ok;
  };
  // The accepted limits are 8000 to 192000 Hz and up to 8 channels; the cases one step outside
  // each limit are refused.
  for (Case c : {Case{1, 1, false}, Case{7999, 1, false}, Case{8000, 1, true}, Case{192000, 8, true},
                 Case{192001, 1, false}, Case{48000, 9, false}, Case{4000000000u, 2, false}}) {
    logged.clear();
    std::vector<int16_t> samples;
    EXPECT_EQ(ReadWavMono(wav(c.rate, c.channels), kDeviceRate, &samples), c.ok) << c.rate << " Hz " << c.channels;
    EXPECT_EQ(logged.find("refused") != std::string::npos, !c.ok) << c.rate << " Hz " << c.channels;
    // An accepted file yields samples; a refused one leaves the vector empty.
    EXPECT_EQ(samples.empty(), !c.ok);
  }
  SetDefaultLog(nullptr);
  qv::os::SetDebugOutputHook(previous);
}

}  // namespace
}  // namespace qv::sounddev
