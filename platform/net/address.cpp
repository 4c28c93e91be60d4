/*
 * Converts IPv4 addresses between text and host-order integers with the system's resolver
 * functions. Each result passes through ntohl or htonl, so callers never see network byte order.
 */
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace qv::net {

uint32_t ParseIPv4(const char* text) {
  if (!text) return kNoAddress;
  return ntohl(inet_addr(text));
}

bool ResolveIPv4(const char* host, uint32_t* address) {
  if (!host || !*host || !address) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
  sockaddr_in a{};
  // Copies at most sizeof a bytes, and only the first entry of the result list is used.
  std::memcpy(&a, list->ai_addr, std::min<size_t>(sizeof a, list->ai_addrlen));
  freeaddrinfo(list);
  *address = ntohl(a.sin_addr.s_addr);
  return true;
}

std::string FormatIPv4(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace qv::net
