// Leak-checker suppressions for programs that draw text: fontconfig keeps its configuration
// and caches for the whole process and never frees them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libharfbuzz\n";
}
