// IPv4 addresses and endpoints, always in host byte order.
#pragma once
#include <cstdint>
#include <string>

namespace qv::net {

constexpr uint32_t kAnyAddress = 0;               // 0.0.0.0
constexpr uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kNoAddress = 0xFFFFFFFF;        // what a failed parse gives (INADDR_NONE)

struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// A numeric IPv4 text by the classic rules (a.b.c.d, a.b.c, a.b, a; decimal, octal or hex
// parts); kNoAddress when invalid or null (and for 255.255.255.255 itself, as those rules say).
uint32_t ParseIPv4(const char* text);
// A numeric text or a host name looked up for IPv4; false when neither gives an address.
bool ResolveIPv4(const char* host, uint32_t* address);
// Dotted decimal text.
std::string FormatIPv4(uint32_t address);
// True for 127.0.0.0/8.
constexpr bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

}  // namespace qv::net
