// The reader against files it must refuse or stop reading: the opening checks, damaged
// records, truncated files and index chains that loop or leave the file.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/os/clock.h"
#include "recfile/rec_reader.h"
#include "recfile/tests/rec_test_support.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace qv::rec {
namespace {

using namespace qv::rec::test;

// SetUp records 5 seconds at one keyed 16-byte record every 250 ms on stream 2: 20 records of 28
// bytes each. Every test damages a copy of those bytes.
class DamagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteRecording(clock_, path_, {2}, Regular(250, 5000, 16), 5000);
    good_ = FileBytes(path_);
  }
  // The bytes replace the file on disk. A reader comes back only when Create accepts them, and its
  // deliveries go to got_.
  std::unique_ptr<TReader> OpenBytes(const std::vector<uint8_t>& bytes) {
    SaveBytes(path_, bytes);
    auto r = std::make_unique<TReader>(&Collector::Callback, &got_);
    if (!r->Create(path_.c_str())) return nullptr;
    return r;
  }

  // Members are built in order: scoped_ installs clock_ as the process clock after clock_ exists
  // and removes it first, and path_ needs dir_ before it.
  qv::os::ManualClock clock_;
  qv::os::ScopedClock scoped_{clock_};
  qv::testing::TempDir dir_;
  std::string path_ = dir_.File("damaged.dat");
  std::vector<uint8_t> good_;
  Collector got_;
};

TEST_F(DamagedFileTest, OpeningChecks) {
  // The first index block lies at 484 (one data stream).
  const uint32_t block = 484;
  // Each case damages one field or cuts the file, and each must make Create refuse the file.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"table part of 100 bytes", [](auto& b) { PutU32At(b, 0, 344 + 100); }},
      {"header length 413", [](auto& b) { PutU32At(b, 0, 413); }},
      {"header length 4001", [](auto& b) { PutU32At(b, 0, 4001); }},
      {"header length past the file", [](auto& b) { b.resize(400); }},
      {"first block not starting with 1", [&](auto& b) { PutU16At(b, block, 2); }},
      {"first block counting 1,499 entries", [&](auto& b) { PutU16At(b, block + 6, 1499); }},
      {"first block cut short", [&](auto& b) { b.resize(block + 23999); }},
      {"next block beyond the file", [&](auto& b) { PutU32At(b, block + 8, uint32_t(b.size() + 1)); }},
      {"next block inside the table", [&](auto& b) { PutU32At(b, block + 8, 100); }},
      {"empty file", [](auto& b) { b.clear(); }},
  };
  // Each case starts from a fresh copy of the good bytes, so the damage never adds up across
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good_;
    c.damage(b);
    EXPECT_EQ(OpenBytes(b), nullptr);
  }
  // The intact bytes still open, so each failure above comes from its damage alone.
  EXPECT_NE(OpenBytes(good_), nullptr);
  // A file that does not exist fails too, even with no callback.
  EXPECT_EQ(std::make_unique<TReader>(nullptr, nullptr)->Create(dir_.File("missing.dat").c_str()), false);
}

// Damage in the middle of the records: what comes before is delivered, then reading ends
// without an end-of-file call.
TEST_F(DamagedFileTest, ABadRecordEndsReadingWithoutAnEndCall) {
  auto items = FileItems(good_);
  ASSERT_GT(items.size(), 10u);
  // Record 5 starts here. Its stream id is at offset 0 and its length at offset 2, and stream 1 is
  // the id index blocks carry.
  const uint32_t at = items[5].offset;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"length below 12", [&](auto& b) { PutU16At(b, at + 2, 11); }},
      {"length above 64,006", [&](auto& b) { PutU16At(b, at + 2, 64007); }},
      {"stream 1 that is no index block", [&](auto& b) { PutU16At(b, at, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good_;
    c.damage(b);
    Collector got;
    SaveBytes(path_, b);
    {
      TReader r(&Collector::Callback, &got);
      ASSERT_TRUE(r.Create(path_.c_str()));
      // The read-ahead queues exactly the five records before the damage and then stops.
      ASSERT_TRUE(qv::testing::WaitUntil([&] { return r.QueuedRecords() == 5; }));
      r.Play();
      ASSERT_TRUE(got.WaitFor(1));
      // The five records are at 0, 250, ... : move the clock past them.
      for (int i = 0; i < 5; ++i) {
        qv::testing::WaitUntil([&] { return clock_.WaiterCount() >= 1; });
        clock_.Advance(250);
      }
      ASSERT_TRUE(got.WaitFor(5));
      // This real pause gives the pacing thread time to make an end call if it were going to. The
      // scope then destroys the reader before the count is checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(got.Count(), 5u);
    for (const Delivery& d : got.All()) EXPECT_FALSE(d.IsEnd());
  }
}

TEST_F(DamagedFileTest, ATruncatedFileDeliversItsWholeRecordsThenEnds) {
  auto items = FileItems(good_);
  std::vector<uint8_t> b = good_;
  // Records 0 to 2 stay whole, and record 3 is too short to parse.
  b.resize(items[3].offset + 20);  // record 3 cut after 20 of its 28 bytes
  auto r = OpenBytes(b);
  ASSERT_NE(r, nullptr);
  r->Play();
  // Only the records at 250 and 500 need the clock to advance. After record 2, the end call comes
  // without waiting.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(got_.WaitFor(size_t(i) + 1));
    if (i < 2) {
      ASSERT_TRUE(qv::testing::WaitUntil([&] { return clock_.WaiterCount() >= 1; }));
      clock_.Advance(250);
    }
  }
  ASSERT_TRUE(got_.WaitFor(4));
  EXPECT_TRUE(got_.At(3).IsEnd());
}

// Index chains that loop, point backwards or leave the file: the seek fails, nothing hangs.
TEST_F(DamagedFileTest, SeekWalkStopsAtLoopsAndBlocksOutsideTheFile) {
  qv::testing::TempDir dir;
  const std::string longPath = dir.File("long.dat");
  // With one record per second for 1600 seconds, the first block fills, so later seconds are
  // indexed in a second block reached through the first block's next offset at 484 + 8.
  WriteRecording(clock_, longPath, {2}, Regular(1000, 1600 * 1000, 8), 1600 * 1000 - 500);
  const std::vector<uint8_t> good = FileBytes(longPath);
  const uint32_t second = HeadAt(good, 484).next;
  ASSERT_NE(second, 0u);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int expected;
  } cases[] = {
      {"intact", [](auto&) {}, 1},
      {"second block links to itself and covers nothing",
       [&](auto& b) {
         // Offset 12 of a block head is its start time; 0xFFFFFF00 there puts the block past any
         // time being sought.
         PutU32At(b, second + 8, second);
         PutU32At(b, second + 12, 0xFFFFFF00u);
       },
       0},
      {"second block links back to the first",
       [&](auto& b) {
         PutU32At(b, second + 8, 484);
         PutU32At(b, second + 12, 0xFFFFFF00u);
       },
       0},
      {"second block's size field is wrong", [&](auto& b) { PutU32At(b, second + 2, 23999); }, 0},
      {"second block cut off the file", [&](auto& b) { b.resize(second + 100); }, 0},
      {"second block counts 1,499 entries", [&](auto& b) { PutU16At(b, second + 6, 1499); }, 0},
  };
  // Seek(1550300) can be found only through the second block, so it answers 1 only when the chain
  // reaches that block intact.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    c.damage(b);
    SaveBytes(path_, b);
    TReader r(nullptr, nullptr);
    ASSERT_TRUE(r.Create(path_.c_str()));
    EXPECT_EQ(r.Seek(1550300), c.expected);
  }
}

// Entries whose offsets lie outside the file are not used: the seek falls back to the first record.
TEST_F(DamagedFileTest, EntryOffsetsOutsideTheFileAreNotUsed) {
  std::vector<uint8_t> b = good_;
  // The offset field at entry + 12 is set beyond the file in each of the first seven entry slots.
  for (const uint32_t slot : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) PutU32At(b, 484 + IndexEntryOffset(slot) + 12, 0xFFFFFFF0u);
  auto r = OpenBytes(b);
  ASSERT_NE(r, nullptr);
  // The seek still succeeds, but it starts from the first record instead of any patched entry.
  EXPECT_EQ(r->Seek(2500), 1);
  EXPECT_EQ(r->LastSeekPosition(), r->FirstRecordOffset());
}

}  // namespace
}  // namespace qv::rec
