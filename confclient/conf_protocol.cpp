/*
 * Decodes the fixed heads that open received messages: the 10-byte command header, and the 15-byte
 * list head that extends it with a count, a total and a last-packet flag.
 */
#include "confclient/conf_protocol.h"

#include "foundation/byte_io.h"

namespace qv::conf {

bool ReadCmdHead(const uint8_t* msg, size_t len, CmdHead* out) {
  ByteReader r(msg, len);
  if (!r.Has(kCmdHeadSize)) return false;
  out->wCmdID = r.U16();
  out->nVersion = r.U32();
  out->wResult = r.U16();
  out->wDataLen = r.U16();
  return true;
}

bool ReadListHead(const uint8_t* msg, size_t len, ListHead* out) {
  if (len < kListHeadSize || !ReadCmdHead(msg, len, &out->head)) return false;
  // The list fields start right after the command header, and the length check above keeps all
  // five of them inside len.
  ByteReader r(msg + kCmdHeadSize, len - kCmdHeadSize);
  out->count = r.U16();
  out->total = r.U16();
  out->last = r.U8();
  return r.Ok();
}

}  // namespace qv::conf
