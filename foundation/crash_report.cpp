/*
 * Provides the report's helpers that need no operating system: a lookup from exception codes to
 * names, the rule that turns a program path into its report path, digit writers for the fixed Line
 * buffer, and a conversion from seconds to calendar fields. Line methods append only through Put,
 * which drops characters past 1023 and re-terminates after each one, so chained calls cannot
 * overrun.
 */
#include "foundation/crash_report.h"

namespace qv::crash {

namespace {

struct NamedCode {
  uint32_t code;
  const char* name;
};

constexpr NamedCode kNames[] = {
    {0x80000001u, "GUARD_PAGE"},
    {0x80000002u, "DATATYPE_MISALIGNMENT"},
    {0x80000003u, "BREAKPOINT"},
    {0x80000004u, "SINGLE_STEP"},
    {0xC0000005u, "ACCESS_VIOLATION"},
    {0xC0000006u, "IN_PAGE_ERROR"},
    {0xC0000008u, "INVALID_HANDLE"},
    {0xC000001Du, "ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "INVALID_DISPOSITION"},
    {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "FLT_INEXACT_RESULT"},
    {0xC0000090u, "FLT_INVALID_OPERATION"},
    {0xC0000091u, "FLT_OVERFLOW"},
    {0xC0000092u, "FLT_STACK_CHECK"},
    {0xC0000093u, "FLT_UNDERFLOW"},
    {0xC0000094u, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "INT_OVERFLOW"},
    {0xC0000096u, "PRIV_INSTRUCTION"},
    {0xC00000FDu, "STACK_OVERFLOW"},
    // abort(): the code the platform's runtime reports for a fatal application exit.
    {0x40000015u, "FATAL_APP_EXIT"},
};

}  // namespace

const char* ExceptionName(uint32_t code) {
  for (const NamedCode& n : kNames)
    if (n.code == code) return n.name;
  return nullptr;
}

std::string ReportPathFor(const std::string& programPath) {
  const size_t slash = programPath.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = programPath.find_last_of('.');
  // Example: "/opt/app/viewer.bin" becomes "/opt/app/viewer.ERR"; "/opt/lib.so" has a
  // two-character extension and becomes "/opt/lib.so.ERR"; in "/opt/v1.2/app" the dot lies before
  // the name, giving "/opt/v1.2/app.ERR".
  if (dot != std::string::npos && dot >= nameStart && programPath.size() - dot - 1 > 2)
    return programPath.substr(0, dot + 1) + "ERR";
  // No extension, or one so short that replacing it could name the program itself.
  return programPath + ".ERR";
}

Line& Line::Str(const char* s) {
  while (s && *s) Put(*s++);
  return *this;
}

// Digits are collected lowest first, then emitted reversed after the zero padding. A width below
// the digit count truncates nothing. Example: v 0x1F with width 4 gives "001F", and v 0 still
// gives "0" because of the do-while.
Line& Line::Hex(uint64_t v, int width) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  } while (v && n < 16);
  for (int i = n; i < width; ++i) Put('0');
  while (n) Put(digits[--n]);
  return *this;
}

Line& Line::Dec(int64_t v, int width) {
  char digits[21];
  int n = 0;
  const bool negative = v < 0;
  // Unsigned negation keeps INT64_MIN valid, because 0 - 2^63 wraps to 2^63. Example: v -42 with
  // width 5 pads 5 - 3 = 2 blanks, giving "  -42".
  uint64_t u = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  do {
    digits[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  for (int i = n + (negative ? 1 : 0); i < width; ++i) Put(' ');
  if (negative) Put('-');
  while (n) Put(digits[--n]);
  return *this;
}

CivilTime ToCivil(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so -1 gives days 0 and rest -1. These are corrected to days -1
  // and rest 86399, which gives 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start in March, so mp 0 is March and mp 10 and 11 are January and February, which get
  // the +1 year.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilTime{int(year), int(month), int(day), int(rest / 3600), int(rest / 60 % 60), int(rest % 60)};
}

}  // namespace qv::crash
