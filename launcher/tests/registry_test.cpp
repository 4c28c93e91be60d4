#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/os/registry.h"
#include "testing/temp_dir.h"

namespace {

using qv::os::RegistryStore;

TEST(RegistryStore, KeysAndValuesWithoutCase) {
  qv::testing::TempDir dir;
  RegistryStore store(dir.File("registry.ini"));
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Lumora";
  EXPECT_FALSE(store.KeyExists(key));
  std::string v;
  EXPECT_FALSE(store.QueryValue(key, "App", &v));
  ASSERT_TRUE(store.SetValue(key, "App", "/opt/app"));
  ASSERT_TRUE(store.SetValue(key, nullptr, "/opt/default"));
  EXPECT_TRUE(store.KeyExists("hkey_local_machine\\software\\LUMORA"));
  ASSERT_TRUE(store.QueryValue("hkey_local_machine\\software\\lumora", "APP", &v));
  EXPECT_EQ("/opt/app", v);
  ASSERT_TRUE(store.QueryValue(key, "", &v));
  EXPECT_EQ("/opt/default", v);
  EXPECT_EQ("[HKEY_LOCAL_MACHINE\\Software\\Lumora]\r\nApp=/opt/app\r\n@=/opt/default\r\n",
            qv::testing::ReadFile(store.File()));
  ASSERT_TRUE(store.SetValue(key, "Empty", ""));
  ASSERT_TRUE(store.QueryValue(key, "empty", &v));
  EXPECT_EQ("", v);
  EXPECT_TRUE(store.DeleteValue(key, "app"));
  EXPECT_FALSE(store.QueryValue(key, "App", &v));
  EXPECT_FALSE(store.DeleteValue(key, "App"));
}

TEST(RegistryStore, EmptyKeysAndDeletionBelowAKeyOnly) {
  qv::testing::TempDir dir;
  RegistryStore store(dir.File("r.ini"));
  ASSERT_TRUE(store.CreateKey("HKEY_CLASSES_ROOT\\CLSID\\{A}\\Control"));
  EXPECT_TRUE(store.KeyExists("HKEY_CLASSES_ROOT\\CLSID\\{A}\\Control"));
  EXPECT_TRUE(store.ValueNames("HKEY_CLASSES_ROOT\\CLSID\\{A}\\Control").empty());
  ASSERT_TRUE(store.SetValue("HKEY_CLASSES_ROOT\\CLSID\\{A}", nullptr, "a"));
  ASSERT_TRUE(store.SetValue("HKEY_CLASSES_ROOT\\CLSID\\{A}2", nullptr, "sibling"));
  ASSERT_TRUE(store.SetValue("HKEY_CLASSES_ROOT\\CLSID", "x", "parent"));
  EXPECT_TRUE(store.DeleteKey("hkey_classes_root\\clsid\\{a}"));
  EXPECT_EQ((std::vector<std::string>{"HKEY_CLASSES_ROOT\\CLSID\\{A}2", "HKEY_CLASSES_ROOT\\CLSID"}), store.Keys());
  EXPECT_FALSE(store.DeleteKey("HKEY_CLASSES_ROOT\\CLSID\\{A}"));
}

TEST(RegistryStore, FileFromTheEnvironmentOrBesideTheLibrary) {
  unsetenv("QV_REGISTRY_FILE");
  EXPECT_EQ("/opt/lib/registry.ini", qv::os::RegistryFile("/opt/lib"));
  setenv("QV_REGISTRY_FILE", "/tmp/other.ini", 1);
  EXPECT_EQ("/tmp/other.ini", qv::os::RegistryFile("/opt/lib"));
  unsetenv("QV_REGISTRY_FILE");
}

}  // namespace
