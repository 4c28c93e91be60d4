/*
 * Checks INI file reading and writing on temporary files: lookup rules for strings and integers,
 * defaults for missing files, sections and keys, and writes that create, update and delete
 * entries.
 */
#include "platform/os/ini.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

using namespace qv::os;
using qv::testing::TempDir;
using qv::testing::WriteFile;
using qv::testing::ReadFile;

TEST(IniFiles, ReadsWithWindowsRules) {
  TempDir dir;
  std::string path = dir.File("a.ini");
  // CRLF line ends, a comment line, a value with spaces round it, a quoted value and an empty
  // value.
  WriteFile(path,
            "; comment\r\n[Main]\r\nName = Alpha \r\nQuoted=\"  spaced  \"\r\nNum=42abc\r\nNeg=-7\r\n"
            "Hex=0x1F\r\nText=abc\r\nEmpty=\r\n[Other]\r\nName=Beta\r\n");
  struct Case { const char* section; const char* key; const char* expected; };
  const Case strings[] = {
      {"Main", "Name", "Alpha"},   {"MAIN", "name", "Alpha"},     {"Main", "Quoted", "  spaced  "},
      {"Other", "Name", "Beta"},   {"Main", "Missing", "dflt"},   {"Nope", "Name", "dflt"},
      {"Main", "Empty", ""},
  };
  // Section and key names match without regard to case; an unquoted value is trimmed, while a
  // quoted one keeps its inner spaces.
  for (const Case& c : strings) EXPECT_EQ(IniReadString(c.section, c.key, "dflt", path), c.expected) << c.key;
  struct IntCase { const char* key; int expected; };
  // Integers take the leading digits, so "42abc" gives 42 and "0x1F" gives 31; text or an empty
  // value gives 0, and a missing key gives the default.
  const IntCase ints[] = {{"Num", 42}, {"Neg", -7}, {"Hex", 31}, {"Text", 0}, {"Empty", 0}, {"Missing", 99}};
  for (const IntCase& c : ints) EXPECT_EQ(IniReadInt("Main", c.key, 99, path), c.expected) << c.key;
  // A missing file yields the default with its trailing spaces removed.
  EXPECT_EQ(IniReadString("Main", "x", "trail   ", dir.File("none.ini")), "trail");
}

TEST(IniFiles, WritesCreateUpdateAndDelete) {
  TempDir dir;
  std::string path = dir.File("w.ini");
  ASSERT_TRUE(IniWriteString("S", "A", "1", path));
  ASSERT_TRUE(IniWriteString("S", "B", "2", path));
  // Writes to "s"/"a" update the existing "A", so S still lists two keys under their first
  // spelling.
  ASSERT_TRUE(IniWriteString("s", "a", "3", path));
  ASSERT_TRUE(IniWriteString("T", "C", "4", path));
  EXPECT_EQ(IniReadInt("S", "A", 0, path), 3);
  EXPECT_EQ(IniReadInt("S", "B", 0, path), 2);
  EXPECT_EQ(IniReadInt("T", "C", 0, path), 4);
  EXPECT_EQ(IniKeyNames("S", path), (std::vector<std::string>{"A", "B"}));
  // A null value deletes the key; a null key together with a null value deletes the whole section.
  ASSERT_TRUE(IniWriteString("S", "B", nullptr, path));
  EXPECT_EQ(IniReadString("S", "B", "gone", path), "gone");
  ASSERT_TRUE(IniWriteString("S", nullptr, nullptr, path));
  EXPECT_EQ(IniSectionNames(path), (std::vector<std::string>{"T"}));
  // Written lines end in CRLF, and the remaining section is kept intact.
  EXPECT_NE(ReadFile(path).find("[T]\r\nC=4\r\n"), std::string::npos);
}

TEST(IniFiles, BackslashPathsAreNative) {
  TempDir dir;
  // A backslash path is turned into the native path, so writing and reading reach the same file.
  std::string winPath = dir.Path() + "\\sub.ini";
  ASSERT_TRUE(IniWriteString("S", "K", "v", winPath));
  EXPECT_EQ(IniReadString("S", "K", "", dir.File("sub.ini")), "v");
}
