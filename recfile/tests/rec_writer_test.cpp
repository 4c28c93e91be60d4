// The writer on the manual clock: the file's bytes after records, index entries, chained
// blocks, refusals, a description written while another thread records, and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/os/clock.h"
#include "recfile/rec_file_reader.h"
#include "recfile/rec_writer.h"
#include "recfile/tests/rec_test_support.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace qv::rec {
namespace {

using namespace qv::rec::test;

// A running writer (with its thread) on a manual clock.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("rec.dat");
    ASSERT_TRUE(writer_.Open(path_.c_str()));
    ASSERT_TRUE(writer_.StartThread());
    start_ = clock_.Milliseconds();
  }

  // Runs action, then waits until the writer thread has handled everything and waits again.
  template <class F>
  void Settled(F action) {
    const uint64_t before = writer_.Turns();
    action();
    ASSERT_TRUE(qv::testing::WaitUntil(
        [&] { return writer_.Turns() > before && writer_.QueuedRecords() == 0 && clock_.WaiterCount() == 1; },
        10000));
  }
  int Write(uint16_t stream, uint32_t flags, size_t bytes, uint32_t seed = 0) {
    int r = 0;
    std::vector<uint8_t> p = Payload(seed, bytes);
    Settled([&] { r = writer_.WriteRecData(stream, flags, p.data(), uint16_t(bytes)); });
    return r;
  }
  void Advance(uint64_t ms) {
    Settled([&] { clock_.Advance(ms); });
  }
  void AddStreams(std::initializer_list<uint16_t> ids) {
    for (uint16_t id : ids) {
      REC_STREAM_TYPE t = Stream(id, "video");
      ASSERT_EQ(writer_.AddStreamType(t), 1);
    }
  }
  std::vector<uint8_t> Finish() {
    writer_.Close();
    return FileBytes(path_);
  }

  qv::os::ManualClock clock_;
  qv::os::ScopedClock scoped_{clock_};
  qv::testing::TempDir dir_;
  std::string path_;
  TRecWriter writer_;
  uint64_t start_ = 0;
};

TEST_F(WriterTest, LayoutOfAFileWithTwoStreams) {
  AddStreams({2, 3});
  // Before the first record the header holds 344 and the table.
  std::vector<uint8_t> early = FileBytes(path_);
  EXPECT_EQ(U32At(early, 0), 344u);
  EXPECT_EQ(early.size(), 554u);
  EXPECT_EQ(U32At(early, 344), 70u);
  EXPECT_EQ(U16At(early, 348), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&early[350])), "file index");
  EXPECT_EQ(U16At(early, 418), 2u);
  EXPECT_EQ(U16At(early, 488), 3u);

  EXPECT_EQ(Write(2, REC_FLAG_KEY, 100, 1), 100);
  EXPECT_EQ(Write(3, REC_FLAG_KEY | 0x80, 0), 0);  // an empty payload is queued (result 0 = its length)
  std::vector<uint8_t> b = Finish();
  EXPECT_EQ(U32At(b, 0), 554u);
  EXPECT_EQ(U16At(b, 554), 1u);
  EXPECT_EQ(U32At(b, 556), 24000u);
  EXPECT_EQ(U32At(b, 336), uint32_t(clock_.UnixSeconds()));  // creation time
  auto items = FileItems(b);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].offset, 24554u);
  EXPECT_EQ(items[0].header.length, 112u);  // 100 payload bytes take 112
  EXPECT_EQ(items[0].payload, Payload(1, 100));
  EXPECT_EQ(items[1].offset, 24666u);
  EXPECT_EQ(items[1].header.streamId, 3u);
  EXPECT_EQ(items[1].header.flags, REC_FLAG_KEY | 0x80);
  EXPECT_EQ(b.size(), 24666u + 12u);
}

TEST_F(WriterTest, PayloadLimit) {
  AddStreams({2});
  EXPECT_EQ(Write(2, REC_FLAG_KEY, kMaxPayload), int(kMaxPayload));
  std::vector<uint8_t> big(kMaxPayload + 1);
  EXPECT_EQ(writer_.WriteRecData(2, REC_FLAG_KEY, big.data(), uint16_t(big.size())), 0);
  auto items = FileItems(Finish());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].header.length, 64006u);
  EXPECT_EQ(items[0].payload, Payload(0, kMaxPayload));
}

TEST_F(WriterTest, RecordsBeforeTheFirstKeyAndOfUndeclaredStreamsAreAbsent) {
  AddStreams({2, 3});
  Write(2, 0, 10, 1);             // before stream 2's first key record
  Write(7, REC_FLAG_KEY, 10, 2);  // undeclared
  Write(1, REC_FLAG_KEY, 10, 3);  // the index stream takes no data
  Advance(300);
  Write(2, REC_FLAG_KEY, 10, 4);
  Write(2, 0, 10, 5);
  Write(3, 0, 10, 6);  // stream 3 has no key record yet
  auto items = FileItems(Finish());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].payload, Payload(4, 10));
  EXPECT_EQ(items[1].payload, Payload(5, 10));
  // Time counts from the first record kept, not from the dropped ones.
  EXPECT_EQ(items[0].header.time, 0u);
}

TEST_F(WriterTest, ThreeSecondRecordingHasFourEntriesWithTimesAndOffsets) {
  AddStreams({2});
  for (int i = 0; i < 6; ++i) {
    Write(2, REC_FLAG_KEY, 100, i);
    Advance(i == 5 ? 400 : 500);
  }
  std::vector<uint8_t> b = Finish();
  const uint32_t first = 484 + 24000;
  auto entries = EntriesAt(b, 484);
  ASSERT_EQ(entries.size(), 4u);
  struct Expected {
    uint32_t start, end, records;  // records written before the entry
  } expected[] = {{0, 0, 1}, {0, 1000, 2}, {1000, 2000, 4}, {2000, 2900, 6}};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].sequence, i + 1);
    EXPECT_EQ(entries[i].start, expected[i].start);
    EXPECT_EQ(entries[i].end, expected[i].end);
    EXPECT_EQ(entries[i].offset, first + 112 * expected[i].records);
  }
  RecIndexHead head = HeadAt(b, 484);
  EXPECT_EQ(head.count, 4u);
  EXPECT_EQ(head.next, 0u);
  EXPECT_EQ(head.start, 0u);
  EXPECT_EQ(head.end, 2900u);
  EXPECT_EQ(U32At(b, 4), 2500u);  // PlayDuration: first to last record
  auto items = FileItems(b);
  ASSERT_EQ(items.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(items[i].header.time, uint32_t(500 * i));
}

TEST_F(WriterTest, AddStreamAfterTheFirstRecordOrTwiceIsRefused) {
  AddStreams({2});
  REC_STREAM_TYPE again = Stream(2, "again");
  EXPECT_EQ(writer_.AddStreamType(again), 0);
  REC_STREAM_TYPE index = Stream(1, "renamed index");
  EXPECT_EQ(writer_.AddStreamType(index), 1);  // rewrites the index stream's entry only
  EXPECT_EQ(writer_.File().DataStreamCount(), 1u);
  Write(2, REC_FLAG_KEY, 10);
  REC_STREAM_TYPE late = Stream(4, "late");
  EXPECT_EQ(writer_.AddStreamType(late), 0);
  std::vector<uint8_t> b = Finish();
  EXPECT_EQ(U32At(b, 0), 484u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[350])), "renamed index");
}

TEST_F(WriterTest, StreamsBeyondTheLargestReadableTableAreRefused) {
  for (uint16_t id = 2; id < 2 + kMaxDataStreams; ++id) {
    REC_STREAM_TYPE t = Stream(id);
    ASSERT_EQ(writer_.AddStreamType(t), 1) << id;
  }
  REC_STREAM_TYPE extra = Stream(200);
  EXPECT_EQ(writer_.AddStreamType(extra), 0);
  Write(2, REC_FLAG_KEY, 10);
  std::vector<uint8_t> b = Finish();
  EXPECT_LE(U32At(b, 0), kMaxTableLength);
  TRecFileReader reader;
  EXPECT_TRUE(reader.OpenFile(path_.c_str()));
  EXPECT_EQ(reader.StreamCount(), kMaxDataStreams);
}

TEST_F(WriterTest, ClosingBeforeAnyRecordLeavesHeaderAndTableOnly) {
  AddStreams({2, 3});
  std::vector<uint8_t> b = Finish();
  EXPECT_EQ(b.size(), 554u);
  EXPECT_EQ(U32At(b, 0), 344u);
  EXPECT_EQ(U32At(b, 4), 0u);
}

TEST_F(WriterTest, DescriptionAfterRecordsKeepsPlayDurationAndTheFileReadable) {
  AddStreams({2});
  REC_FILE_DESC d{};
  d.dwDescValue = 7;
  std::strcpy(d.szDesc[0], "first text");
  std::strcpy(d.szDesc[3], "fourth");
  d.ConfID = 4242;
  std::memset(d.ConfName, 'x', sizeof(d.ConfName));  // no terminator: cut to 63
  d.dwDescValue2 = 9;
  for (int i = 0; i < 250; ++i) {  // 125 s: the first flush (120 entries) writes PlayDuration
    Write(2, REC_FLAG_KEY, 30, i);
    Advance(500);
  }
  ASSERT_EQ(writer_.SetFileDesc(d), 1);
  std::vector<uint8_t> mid = FileBytes(path_);
  EXPECT_EQ(U32At(mid, 0), 484u);
  EXPECT_EQ(U32At(mid, 4), 118500u);  // as the flush at entry 120 (second 119) wrote it
  Write(2, REC_FLAG_KEY, 30, 999);
  std::vector<uint8_t> b = Finish();
  EXPECT_EQ(U32At(b, 4), 125000u);
  EXPECT_EQ(U32At(b, 8), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[12])), "first text");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[12 + 192])), "fourth");
  EXPECT_EQ(U32At(b, 268), 4242u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[272])), std::string(63, 'x'));
  EXPECT_EQ(U32At(b, 340), 9u);
  auto items = FileItems(b);
  ASSERT_EQ(items.size(), 251u);
  EXPECT_EQ(items.back().payload, Payload(999, 30));
}

// Two host threads queue records while a third rewrites the description: every record is in
// the file whole, in each thread's order, and the header stays intact.
TEST_F(WriterTest, ThreadsQueueingAndADescriptionWrittenMeanwhile) {
  AddStreams({2, 3});
  constexpr int kEach = 400;
  std::atomic<bool> go{false};
  auto producer = [&](uint16_t stream) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kEach; ++i) {
      std::vector<uint8_t> p = Payload(stream * 10000 + i, 200 + i % 50);
      ASSERT_EQ(writer_.WriteRecData(stream, REC_FLAG_KEY, p.data(), uint16_t(p.size())), int(p.size()));
    }
  };
  std::thread a(producer, 2), b(producer, 3);
  std::thread desc([&] {
    while (!go) std::this_thread::yield();
    REC_FILE_DESC d{};
    for (uint32_t i = 0; i < 200; ++i) {
      d.ConfID = i;
      writer_.SetFileDesc(d);
    }
  });
  go = true;
  a.join();
  b.join();
  desc.join();
  std::vector<uint8_t> bytes = Finish();
  EXPECT_EQ(U32At(bytes, 0), 554u);
  EXPECT_EQ(U32At(bytes, 268), 199u);
  auto items = FileItems(bytes);
  ASSERT_EQ(items.size(), size_t(2 * kEach));
  int next[4] = {0, 0, 0, 0};
  for (const FileItem& it : items) {
    const uint16_t s = it.header.streamId;
    ASSERT_TRUE(s == 2 || s == 3);
    EXPECT_EQ(it.payload, Payload(s * 10000 + next[s], 200 + next[s] % 50));
    ++next[s];
  }
}

// A writer of 30 minutes: two blocks chained, the second starting where the first filled up.
TEST(WriterIndex, HalfAnHourGivesTwoChainedBlocks) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  qv::testing::TempDir dir;
  const std::string path = dir.File("long.dat");
  WriteRecording(clock, path, {2}, Regular(1000, 1800 * 1000, 8), 1799500);
  std::vector<uint8_t> b = FileBytes(path);
  const RecIndexHead first = HeadAt(b, 484);
  EXPECT_EQ(first.count, kMaxIndexEntries);
  ASSERT_NE(first.next, 0u);
  const RecIndexHead second = HeadAt(b, first.next);
  EXPECT_EQ(second.streamId, 1u);
  EXPECT_EQ(second.size, 24000u);
  EXPECT_EQ(second.next, 0u);
  EXPECT_EQ(second.start, first.end);
  EXPECT_EQ(second.end, 1799500u);
  EXPECT_EQ(first.count + second.count, 1801u);  // seconds 0..1799 and the close
  auto firstEntries = EntriesAt(b, 484);
  auto secondEntries = EntriesAt(b, first.next);
  EXPECT_EQ(secondEntries.front().sequence, 1499u);
  EXPECT_EQ(secondEntries.back().sequence, 1801u);
  // The entry that filled the first block points at the second block, which the records flow
  // around.
  EXPECT_EQ(firstEntries.back().offset, first.next);
  auto items = FileItems(b);
  size_t blocks = 0, records = 0;
  for (const FileItem& it : items) (it.header.streamId == 1 ? blocks : records)++;
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(records, 1800u);
}

TEST(WriterIndex, TwoWritersOneAfterTheOtherEachStartWithASecondZeroEntry) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  qv::testing::TempDir dir;
  for (const char* name : {"one.dat", "two.dat"}) {
    const std::string path = dir.File(name);
    WriteRecording(clock, path, {2}, Regular(400, 1200), 1500);
    auto entries = EntriesAt(FileBytes(path), 484);
    ASSERT_EQ(entries.size(), 3u) << name;
    EXPECT_EQ(entries[0].sequence, 1u);
    EXPECT_EQ(entries[0].end, 0u);
    EXPECT_EQ(entries[0].offset, 24484u + 32u);  // after the first record
    EXPECT_EQ(entries[2].end, 1500u);
  }
}

// Destruction writes every record still queued; a producer waiting for room gives up with 0.
TEST(WriterClose, EveryQueuedRecordIsWrittenAndAWaitingProducerGetsZero) {
  qv::testing::TempDir dir;
  const std::string path = dir.File("q.dat");
  auto writer = std::make_unique<TRecWriter>();
  ASSERT_TRUE(writer->Open(path.c_str()));
  REC_STREAM_TYPE t = Stream(2);
  writer->AddStreamType(t);
  for (uint32_t i = 0; i < TRecWriter::kQueueBuffers; ++i) {
    std::vector<uint8_t> p = Payload(i, 500);
    ASSERT_EQ(writer->WriteRecData(2, REC_FLAG_KEY, p.data(), 500), 500);
  }
  std::atomic<int> late{-1};
  std::thread waiting([&] {
    std::vector<uint8_t> p = Payload(1000, 500);
    late = writer->WriteRecData(2, REC_FLAG_KEY, p.data(), 500);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(late.load(), -1);  // the queue is full
  ASSERT_TRUE(writer->StartThread());
  writer->Close();
  waiting.join();
  auto items = FileItems(FileBytes(path));
  // The waiting producer either got room before destruction began or answered 0.
  ASSERT_EQ(items.size(), TRecWriter::kQueueBuffers + (late.load() == 500 ? 1 : 0));
  for (uint32_t i = 0; i < TRecWriter::kQueueBuffers; ++i) EXPECT_EQ(items[i].payload, Payload(i, 500));
}

TEST(WriterClose, AProducerWaitingWhenDestructionStartsGetsZero) {
  qv::testing::TempDir dir;
  TRecWriter writer;  // no thread: nothing frees a buffer until Close
  ASSERT_TRUE(writer.Open(dir.File("z.dat").c_str()));
  REC_STREAM_TYPE t = Stream(2);
  writer.AddStreamType(t);
  uint8_t byte = 1;
  for (uint32_t i = 0; i < TRecWriter::kQueueBuffers; ++i) writer.WriteRecData(2, REC_FLAG_KEY, &byte, 1);
  std::atomic<int> late{-1};
  std::thread waiting([&] { late = writer.WriteRecData(2, REC_FLAG_KEY, &byte, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  writer.Close();
  waiting.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(FileItems(FileBytes(dir.File("z.dat"))).size(), size_t(TRecWriter::kQueueBuffers));
}

TEST(WriterOpen, AnUnwritablePathFails) {
  TRecWriter writer;
  EXPECT_FALSE(writer.Open("/nonexistent-folder/x/rec.dat"));
  REC_STREAM_TYPE t = Stream(2);
  EXPECT_EQ(writer.AddStreamType(t), 0);
  REC_FILE_DESC d{};
  EXPECT_EQ(writer.SetFileDesc(d), 0);
}

}  // namespace
}  // namespace qv::rec
