// The paced reader on the manual clock: pacing, pause and resume, seeks through the index,
// the end of the file, the file's description, and the largest records.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/os/clock.h"
#include "recfile/rec_reader.h"
#include "recfile/tests/rec_test_support.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace qv::rec {
namespace {

using namespace qv::rec::test;

class ReaderTest : public ::testing::Test {
 protected:
  void Record(const std::vector<uint16_t>& streams, const std::vector<PlannedRecord>& records, uint32_t closeAt) {
    WriteRecording(clock_, path_, streams, records, closeAt);
  }
  TReader& Open() {
    reader_ = std::make_unique<TReader>(&Collector::Callback, &got_);
    EXPECT_TRUE(reader_->Create(path_.c_str()));
    return *reader_;
  }
  // Waits (really) until the pacing thread waits on the clock for a record's time.
  bool PacingWaitsOnTheClock() {
    return qv::testing::WaitUntil([&] { return clock_.WaiterCount() == 1; }, 10000);
  }
  void SleepALittle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

  qv::os::ManualClock clock_;
  qv::os::ScopedClock scoped_{clock_};
  qv::testing::TempDir dir_;
  std::string path_ = dir_.File("play.dat");
  Collector got_;
  std::unique_ptr<TReader> reader_;
};

TEST_F(ReaderTest, RecordsAreDeliveredAtTheirTimesThenOneEndCallAndPlayStartsOver) {
  Record({2}, {{0, 2, REC_FLAG_KEY, Payload(1, 40)}, {500, 2, 0x100, Payload(2, 60)}}, 600);
  TReader& r = Open();
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return r.QueuedRecords() == 2; }));
  SleepALittle();
  EXPECT_EQ(got_.Count(), 0u);  // paused after creation
  r.Play();
  ASSERT_TRUE(got_.WaitFor(1));
  Delivery first = got_.At(0);
  EXPECT_EQ(first.stream, 2u);
  EXPECT_EQ(first.flags, REC_FLAG_KEY);
  EXPECT_EQ(first.time, 0u);
  EXPECT_EQ(first.payload, Payload(1, 40));
  ASSERT_TRUE(PacingWaitsOnTheClock());
  clock_.Advance(499);
  SleepALittle();
  EXPECT_EQ(got_.Count(), 1u);
  clock_.Advance(1);
  ASSERT_TRUE(got_.WaitFor(3));
  EXPECT_EQ(got_.At(1).time, 500u);
  EXPECT_EQ(got_.At(1).flags, 0x100u);
  EXPECT_EQ(got_.At(1).payload, Payload(2, 60));
  EXPECT_TRUE(got_.At(2).IsEnd());
  SleepALittle();
  EXPECT_EQ(got_.Count(), 3u);  // one end call only
  // A play after the end starts over: the record at time 0 comes at once.
  r.Play();
  ASSERT_TRUE(got_.WaitFor(4));
  EXPECT_EQ(got_.At(3).time, 0u);
  EXPECT_EQ(got_.At(3).payload, Payload(1, 40));
}

TEST_F(ReaderTest, AfterALongPauseTheNextRecordComesAtOnce) {
  Record({2}, {{0, 2, REC_FLAG_KEY, Payload(1, 10)}, {500, 2, 0, Payload(2, 10)}, {800, 2, 0, Payload(3, 10)}}, 900);
  TReader& r = Open();
  r.Play();
  ASSERT_TRUE(got_.WaitFor(1));
  ASSERT_TRUE(PacingWaitsOnTheClock());
  clock_.Advance(100);
  EXPECT_EQ(r.Pause(), 1);  // returns without waiting for the record due at 500
  clock_.Advance(10000);
  SleepALittle();
  EXPECT_EQ(got_.Count(), 1u);
  r.Play();
  ASSERT_TRUE(got_.WaitFor(2));
  EXPECT_EQ(got_.At(1).time, 500u);
  // The clock restarted from that record: the next one is 300 ms later.
  ASSERT_TRUE(PacingWaitsOnTheClock());
  clock_.Advance(299);
  SleepALittle();
  EXPECT_EQ(got_.Count(), 2u);
  clock_.Advance(1);
  ASSERT_TRUE(got_.WaitFor(3));
  EXPECT_EQ(got_.At(2).time, 800u);
}

TEST_F(ReaderTest, SeekIntoAThreeMinuteFileDeliversFromTheCoveringEntry) {
  Record({2}, Regular(250, 180000, 16), 180000);
  TReader& r = Open();
  ASSERT_EQ(r.Seek(90500), 1);
  // Entry 92 covers [90,000, 91,000]; it points at the record written at 91,000.
  const uint32_t first = r.FirstRecordOffset();
  EXPECT_EQ(r.LastSeekPosition(), first + 28 * (91000 / 250));
  r.Play();
  ASSERT_TRUE(got_.WaitFor(1));
  EXPECT_EQ(got_.At(0).time, 91000u);
  EXPECT_EQ(got_.At(0).payload, Payload(91000, 16));
  ASSERT_TRUE(PacingWaitsOnTheClock());
  clock_.Advance(250);
  ASSERT_TRUE(got_.WaitFor(2));
  EXPECT_EQ(got_.At(1).time, 91250u);
  // Back to the start, then past the end.
  EXPECT_EQ(r.Restart(), 1);
  EXPECT_EQ(r.LastSeekPosition(), first);
  EXPECT_EQ(r.Seek(180001), 0);
}

TEST_F(ReaderTest, SeekToZeroNeedsNoIndex) {
  Record({2}, Regular(250, 3000, 16), 3000);
  // Take the entries out of the index: the first block says it has none and covers nothing.
  std::vector<uint8_t> b = FileBytes(path_);
  PutU16At(b, 484 + 6, 0);
  PutU32At(b, 484 + 12, 0xFFFFFFF0u);
  PutU32At(b, 484 + 16, 0xFFFFFFF0u);
  SaveBytes(path_, b);
  TReader& r = Open();
  EXPECT_EQ(r.Seek(1500), 0);  // nothing covers it
  EXPECT_EQ(r.Seek(0), 1);
  EXPECT_EQ(r.LastSeekPosition(), r.FirstRecordOffset());
  r.Play();
  ASSERT_TRUE(got_.WaitFor(1));
  EXPECT_EQ(got_.At(0).time, 0u);
}

TEST_F(ReaderTest, SeekWalksTheChainIntoTheSecondBlock) {
  Record({2}, Regular(1000, 1600 * 1000, 8), 1600 * 1000 - 500);
  TReader& r = Open();
  const size_t before = r.KnownEntries();
  EXPECT_EQ(before, size_t(kMaxIndexEntries));  // only the first block so far
  ASSERT_EQ(r.Seek(1550300), 1);
  EXPECT_GT(r.KnownEntries(), before);
  r.Play();
  ASSERT_TRUE(got_.WaitFor(1));
  EXPECT_EQ(got_.At(0).time, 1551000u);
}

TEST_F(ReaderTest, StreamsAndDescriptionReadBack) {
  {
    TRecWriter w;
    ASSERT_TRUE(w.Open(path_.c_str()));
    REC_STREAM_TYPE s3 = Stream(3, "audio"), s2 = Stream(2, "video");
    w.AddStreamType(s3);
    w.AddStreamType(s2);
    REC_FILE_DESC d{};
    d.dwDescValue = 11;
    std::strcpy(d.szDesc[1], "\xC4\xE3\xBA\xC3");  // GBK text kept as bytes
    d.ConfID = 77;
    std::strcpy(d.ConfName, "weekly");
    d.dwDescValue2 = 12;
    w.SetFileDesc(d);
    uint8_t byte = 0;
    w.WriteRecData(2, REC_FLAG_KEY, &byte, 1);
    w.Step(0);
    clock_.Advance(1234);
    w.WriteRecData(3, REC_FLAG_KEY, &byte, 1);
    w.Step(0);
  }
  TReader& r = Open();
  EXPECT_EQ(r.StreamCount(), 2u);
  REC_STREAM_TYPE t{};
  ASSERT_TRUE(r.StreamType(1, &t));
  EXPECT_EQ(t.wStreamID, 2u);
  EXPECT_STREQ(t.szDesc, "video");
  ASSERT_TRUE(r.StreamType(2, &t));
  EXPECT_EQ(t.wStreamID, 3u);
  EXPECT_STREQ(t.szDesc, "audio");
  EXPECT_FALSE(r.StreamType(0, &t));
  EXPECT_FALSE(r.StreamType(3, &t));
  EXPECT_EQ(r.PlayDuration(), 1234);
  REC_FILE_DESC d{};
  r.Header().GetDesc(&d);
  EXPECT_EQ(d.dwDescValue, 11u);
  EXPECT_STREQ(d.szDesc[1], "\xC4\xE3\xBA\xC3");
  EXPECT_EQ(d.ConfID, 77u);
  EXPECT_STREQ(d.ConfName, "weekly");
  EXPECT_EQ(d.dwDescValue2, 12u);
}

TEST_F(ReaderTest, TheLargestPayloadIsDeliveredWholeAndTheRecordsAfterIt) {
  Record({2, 3},
         {{0, 2, REC_FLAG_KEY, Payload(1, 100)},
          {0, 3, REC_FLAG_KEY, Payload(2, kMaxPayload)},
          {0, 3, 0, Payload(3, kMaxPayload)},
          {0, 2, 0, Payload(4, 7)}},
         10);
  TReader& r = Open();
  r.Play();
  ASSERT_TRUE(got_.WaitFor(5));
  auto all = got_.All();
  EXPECT_EQ(all[0].payload, Payload(1, 100));
  EXPECT_EQ(all[1].payload, Payload(2, kMaxPayload));
  EXPECT_EQ(all[2].payload, Payload(3, kMaxPayload));
  EXPECT_EQ(all[3].payload, Payload(4, 7));
  EXPECT_TRUE(all[4].IsEnd());
}

// Pause, seek and restart from inside the callback do not wait for the pacing thread, which
// is their caller.
struct CallbackCalls {
  TReader* reader = nullptr;
  std::atomic<int> pause{-1}, seek{-1}, restart{-1}, calls{0};
};

void PausingCallback(void* user, uint16_t, uint32_t, const void*, int, uint32_t) {
  auto* c = static_cast<CallbackCalls*>(user);
  if (c->calls++ == 0) {
    c->seek = c->reader->Seek(0);
    c->restart = c->reader->Restart();
    c->pause = c->reader->Pause();
  }
}

TEST_F(ReaderTest, CallsFromInsideTheCallbackDoNotWait) {
  Record({2}, {{0, 2, REC_FLAG_KEY, Payload(1, 4)}, {0, 2, 0, Payload(2, 4)}, {0, 2, 0, Payload(3, 4)}}, 10);
  CallbackCalls calls;
  TReader r(&PausingCallback, &calls);
  calls.reader = &r;
  ASSERT_TRUE(r.Create(path_.c_str()));
  r.Play();
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return calls.pause.load() != -1; }));
  EXPECT_EQ(calls.seek.load(), 0);
  EXPECT_EQ(calls.restart.load(), 0);
  EXPECT_EQ(calls.pause.load(), 1);
  clock_.Advance(100);
  SleepALittle();
  EXPECT_EQ(calls.calls.load(), 1);  // delivery stopped after the callback
  r.Play();
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return calls.calls.load() >= 3; }));
}

TEST_F(ReaderTest, DestroyingWhileTheQueueIsFullAndThePacingThreadWaits) {
  Record({2}, Regular(100, 20000, 8), 20000);  // 200 records: the read-ahead fills all 50 buffers
  TReader& r = Open();
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return r.QueuedRecords() == TRecFileReader::kQueueBuffers; }));
  r.Play();
  ASSERT_TRUE(got_.WaitFor(1));
  ASSERT_TRUE(PacingWaitsOnTheClock());
  reader_.reset();  // returns although the file thread waits for room and the pacing thread for time
  EXPECT_EQ(got_.Count(), 1u);
}

}  // namespace
}  // namespace qv::rec
