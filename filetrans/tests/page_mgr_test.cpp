/*
 * Checks CPageMgr as a bounded stack of page indexes: a push moves an index to the top instead of
 * adding it twice, and a pop takes the most recent index, or -1 when empty. A second test pushes
 * and pops from two threads and then checks that no index is left listed twice.
 */
#include "filetrans/page_mgr.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

TEST(PageMgr, PushMovesToFrontAndRefusesOutOfBound) {
  CPageMgr m;
  m.SetBound(10);
  EXPECT_EQ(m.PopPage(), -1);
  struct Step {
    int push;
    bool ok;
  } steps[] = {{5, true}, {3, true}, {7, true}, {3, true}, {-1, false}, {10, false}, {9, true}};
  for (const Step& s : steps) EXPECT_EQ(m.PushPage(s.push), s.ok) << s.push;
  EXPECT_EQ(m.Count(), 4);
  EXPECT_TRUE(m.Contains(7));
  EXPECT_FALSE(m.Contains(10));
  for (int want : {9, 3, 7, 5}) EXPECT_EQ(m.PopPage(), want);
  EXPECT_EQ(m.PopPage(), -1);
  m.PushPage(1);
  m.Clear();
  EXPECT_EQ(m.PopPage(), -1);
}

TEST(PageMgr, PushAndPopFromTwoThreadsKeepEachIndexOnce) {
  CPageMgr m;
  m.SetBound(64);
  std::set<int> popped;
  std::thread pusher([&] {
    for (int round = 0; round < 200; ++round)
      for (int i = 0; i < 64; ++i) m.PushPage(i);
  });
  for (int k = 0; k < 20000; ++k) {
    int i = m.PopPage();
    if (i >= 0) popped.insert(i);
  }
  pusher.join();
  EXPECT_LE(m.Count(), 64);
  std::set<int> rest;
  // Whatever the interleaving, the remaining entries must be distinct.
  for (int i; (i = m.PopPage()) >= 0;) EXPECT_TRUE(rest.insert(i).second) << "listed twice: " << i;
}

}  // namespace
