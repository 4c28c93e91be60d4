// The converter object: durations, the bounded input pool, draining at destruction and the
// failures of creation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "mediaconvert/mscov_maker.h"
#include "mediaconvert/tests/mscov_test_support.h"
#include "platform/os/debug_output.h"
#include "platform/os/sync.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace {

using qv::mscov::test::MakeParam;

// Gathers debugger output for counting. Count also finds matches that overlap.
struct DebugLines {
  DebugLines() {
    qv::os::SetDebugOutputHook([this](const std::string& s) {
      std::lock_guard<std::mutex> hold(lock);
      text += s;
    });
  }
  ~DebugLines() { qv::os::SetDebugOutputHook(nullptr); }
  size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::mutex lock;
  std::string text;
};

// Holds the worker at its first block until released.
struct Gate {
  // The hook runs on the worker before encoding. While it blocks, the held block keeps its buffer
  // busy.
  void Install(CTVMSCovMaker& m) {
    m.SetSampleHook([this](uint8_t) {
      entered = true;
      open.Wait();
    });
  }
  std::atomic<bool> entered{false};
  qv::os::Event open{true, false};
};

TEST(MSCovMaker, AudioBlockDuration) {
  qv::testing::TempDir dir;
  CTVMSCovMaker m;
  MSCOV_PARAM p = MakeParam(dir.File("a.wma"), true, false);
  p.wfxAudio = MakePcmFormat(8000, 1);  // 16,000 bytes per second
  ASSERT_EQ(S_OK, m.Open(&p));
  // 3,200 bytes at 16,000 bytes/s take 0.2 s, which is 2,000,000 in 100-ns units.
  EXPECT_EQ(2000000, m.AudioDuration(3200));
  m.Stop();
}

// The worker holds one of the 5 buffers and four more blocks fill the rest. The sixth block finds
// none free and logs once.
TEST(MSCovMaker, SixthBlockWhileTheWorkerIsHeldIsDropped) {
  qv::testing::TempDir dir;
  DebugLines lines;
  CTVMSCovMaker m;
  const MSCOV_PARAM p = MakeParam(dir.File("v.wmv"), false, true);
  ASSERT_EQ(S_OK, m.Open(&p));
  Gate gate;
  gate.Install(m);
  const std::vector<uint8_t> frame = qv::mscov::test::I420Frame(320, 240, 0);
  EXPECT_EQ(1, m.InputData(MSCOV_FEED_VIDEO, frame.data(), int(frame.size())));
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return gate.entered.load(); }));
  for (int i = 1; i < 5; ++i) EXPECT_EQ(1, m.InputData(MSCOV_FEED_VIDEO, frame.data(), int(frame.size())));
  EXPECT_EQ(0u, lines.Count("Get Buffer is null \r\n"));
  EXPECT_EQ(1, m.InputData(MSCOV_FEED_VIDEO, frame.data(), int(frame.size())));
  EXPECT_EQ(1u, lines.Count("Get Buffer is null \r\n"));
  gate.open.Set();
  m.Stop();
}

TEST(MSCovMaker, BadFeedsAreDroppedWithALine) {
  qv::testing::TempDir dir;
  DebugLines lines;
  CTVMSCovMaker m;
  const MSCOV_PARAM p = MakeParam(dir.File("v.wmv"), false, true);
  ASSERT_EQ(S_OK, m.Open(&p));
  const uint8_t byte = 0;
  // Null data, a zero length and a negative length are each dropped before any buffer is taken.
  EXPECT_EQ(1, m.InputData(MSCOV_FEED_VIDEO, nullptr, 10));
  EXPECT_EQ(1, m.InputData(MSCOV_FEED_VIDEO, &byte, 0));
  EXPECT_EQ(1, m.InputData(MSCOV_FEED_VIDEO, &byte, -5));
  EXPECT_EQ(3u, lines.Count("Qv_MSCovInputData dropped a block"));
  // A frame shorter than the picture reaches the worker and is dropped there.
  EXPECT_EQ(1, m.InputData(MSCOV_FEED_VIDEO, &byte, 1));
  m.Stop();
  // This is checked after Stop, which waits until the worker has handled the one-byte frame.
  EXPECT_EQ(1u, lines.Count("CMSCovEncoder::EncodeVideo frame of 1 bytes"));
}

// With its type byte, the block needs 4,500,001 bytes, one more than kPoolBufferSize, yet it is
// still queued. While the worker holds it, four buffers stay free.
TEST(MSCovMaker, LargestBlockIsQueued) {
  qv::testing::TempDir dir;
  DebugLines lines;
  CTVMSCovMaker m;
  const MSCOV_PARAM p = MakeParam(dir.File("a.wma"), true, false);
  ASSERT_EQ(S_OK, m.Open(&p));
  Gate gate;
  gate.Install(m);
  std::vector<uint8_t> block(4500000, 0);
  EXPECT_EQ(1, m.InputData(MSCOV_FEED_AUDIO, block.data(), int(block.size())));
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return gate.entered.load(); }));
  EXPECT_EQ(0u, lines.Count("Get Buffer is null"));
  EXPECT_EQ(4u, m.Pool().GetFreeCount());
  gate.open.Set();
  m.Stop();
}

// Five frames are queued while the first is held. Stop must wait until the gate opens 20 ms later
// and all five are written. The file then has five decodable packets, and its size field matches
// its length.
TEST(MSCovMaker, DestroyWritesEveryQueuedFrame) {
  qv::testing::TempDir dir;
  const std::string path = dir.File("five.wmv");
  {
    CTVMSCovMaker m;
    const MSCOV_PARAM p = MakeParam(path, false, true);
    ASSERT_EQ(S_OK, m.Open(&p));
    Gate gate;
    gate.Install(m);
    for (int i = 0; i < 5; ++i) {
      const std::vector<uint8_t> frame = qv::mscov::test::I420Frame(320, 240, i);
      EXPECT_EQ(1, m.InputData(MSCOV_FEED_VIDEO, frame.data(), int(frame.size())));
      if (i == 0) {
        ASSERT_TRUE(qv::testing::WaitUntil([&] { return gate.entered.load(); }));
      }
    }
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.open.Set();
    });
    m.Stop();
    release.join();
  }
  const qv::mscov::test::ProbedFile f = qv::mscov::test::ProbeFile(path);
  ASSERT_TRUE(f.opened);
  ASSERT_EQ(1u, f.streams.size());
  EXPECT_EQ(5, f.streams[0].packets);
  EXPECT_EQ(5, f.streams[0].decoded);
  EXPECT_EQ(f.length, f.fileSizeField);
}

// Each case uses a new maker. MJPG fails in the video encoder with E_FAIL. The missing folder
// fails only when the file sink opens, so the test checks only that it failed.
TEST(MSCovMaker, OpenFailures) {
  qv::testing::TempDir dir;
  MSCOV_PARAM neither = MakeParam(dir.File("x.wmv"), false, false);
  MSCOV_PARAM missing = MakeParam(dir.Path() + "/no/such/folder/x.wmv", true, true);
  MSCOV_PARAM noRate = MakeParam(dir.File("x.wma"), true, false);
  noRate.wfxAudio.nAvgBytesPerSec = 0;
  MSCOV_PARAM unterminated = MakeParam(dir.File("x.wmv"), false, true);
  std::memset(unterminated.szOutputPath, 'a', sizeof unterminated.szOutputPath);
  MSCOV_PARAM mjpg = MakeParam(dir.File("x.wmv"), false, true);
  mjpg.dwColorFormat = 0x47504A4D;
  struct Case {
    const char* name;
    const MSCOV_PARAM* param;
    HRESULT expected;
  } cases[] = {{"null", nullptr, E_POINTER},
               {"neither stream", &neither, E_INVALIDARG},
               {"no bytes per second", &noRate, E_INVALIDARG},
               {"path without terminator", &unterminated, E_INVALIDARG},
               {"unknown colour format", &mjpg, E_FAIL}};
  for (const Case& c : cases) {
    CTVMSCovMaker m;
    EXPECT_EQ(c.expected, m.Open(c.param)) << c.name;
  }
  CTVMSCovMaker m;
  EXPECT_TRUE(FAILED(m.Open(&missing)));
}

}  // namespace
