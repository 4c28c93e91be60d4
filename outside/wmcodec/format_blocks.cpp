/*
 * Reads and writes rectangles, bitmap info headers and video info headers field by field through
 * ByteReader and ByteWriter, in declaration order, so each Write mirrors its Read.
 */
#include "outside/wmcodec/format_blocks.h"

namespace {
void ReadRect(qv::ByteReader& r, qv::win::RECT* rc) {
  rc->left = r.I32();
  rc->top = r.I32();
  rc->right = r.I32();
  rc->bottom = r.I32();
}
void WriteRect(qv::ByteWriter& w, const qv::win::RECT& rc) { w.I32(rc.left).I32(rc.top).I32(rc.right).I32(rc.bottom); }
}  // namespace

bool ReadBitmapHeader(qv::ByteReader& r, BITMAPINFOHEADER* out) {
  BITMAPINFOHEADER h{};
  h.biSize = r.U32();
  h.biWidth = r.I32();
  h.biHeight = r.I32();
  h.biPlanes = r.U16();
  h.biBitCount = r.U16();
  h.biCompression = r.U32();
  h.biSizeImage = r.U32();
  h.biXPelsPerMeter = r.I32();
  h.biYPelsPerMeter = r.I32();
  h.biClrUsed = r.U32();
  h.biClrImportant = r.U32();
  *out = r.Ok() ? h : BITMAPINFOHEADER{};
  return r.Ok();
}

void WriteBitmapHeader(qv::ByteWriter& w, const BITMAPINFOHEADER& h) {
  w.U32(h.biSize).I32(h.biWidth).I32(h.biHeight).U16(h.biPlanes).U16(h.biBitCount).U32(h.biCompression);
  w.U32(h.biSizeImage).I32(h.biXPelsPerMeter).I32(h.biYPelsPerMeter).U32(h.biClrUsed).U32(h.biClrImportant);
}

bool ReadVideoInfo(qv::ByteReader& r, VIDEOINFOHEADER* out) {
  VIDEOINFOHEADER v{};
  ReadRect(r, &v.rcSource);
  ReadRect(r, &v.rcTarget);
  v.dwBitRate = r.U32();
  v.dwBitErrorRate = r.U32();
  v.AvgTimePerFrame = int64_t(r.U64());
  // The nested result is ignored because r.Ok() below covers it, and the whole record is zeroed on
  // failure.
  ReadBitmapHeader(r, &v.bmiHeader);
  *out = r.Ok() ? v : VIDEOINFOHEADER{};
  return r.Ok();
}

void WriteVideoInfo(qv::ByteWriter& w, const VIDEOINFOHEADER& v) {
  WriteRect(w, v.rcSource);
  WriteRect(w, v.rcTarget);
  // AvgTimePerFrame travels as unsigned 64 bits and ReadVideoInfo turns it back to signed, keeping
  // its bits.
  w.U32(v.dwBitRate).U32(v.dwBitErrorRate).U64(uint64_t(v.AvgTimePerFrame));
  WriteBitmapHeader(w, v.bmiHeader);
}
