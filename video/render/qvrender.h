// QvRender: the render library's exported functions (plain C, ordinals in exports.map).
//
// Decode-and-draw renders are addressed by id (counted from 1; 0 is never an id): the host or
// the media library creates one per received stream, writes compressed frames (9-byte
// VIDEO_FRAME_HEADER and payload) and destroys it. Raw preview sets, held by pointer, draw
// uncompressed camera pictures into any number of windows on the calling thread.
//
// Notices posted to the window given with VIDEORenderSetNotify (message and wParam as given):
// lParam 0 after the decoder was (re)opened for a new picture format; lParam = frames + (kbit/s
// << 16) once a second of received frames.
//
// This header holds the records, interfaces and exported functions only; it includes no
// implementation header of the library.
#pragma once
#include <cstdint>

#include "platform/picture/bitmap.h"
#include "platform/window/window_types.h"
#include "video/pixels/render_settings.h"

#define QVRENDER_API extern "C" __attribute__((visibility("default")))

// Called with every compressed frame (header included) just before it is decoded.
using VideoFrameCallback = void (*)(void* user, const uint8_t* frame, int length);

// Receives every decoded (or, for a raw preview, drawn) picture: bottom-up rows in the format
// that VIDEORenderGetFormat reports. The picture is lent for the call.
class IVideoFrameSink {
 public:
  virtual void OnFrame(void* user, int width, int height, const uint8_t* bits, int bytes) = 0;

 protected:
  ~IVideoFrameSink() = default;
};

// A raw preview set, held by the caller as an opaque pointer.
class CVideoRenderRawManager;

// --- renders by id (ordinals 1 to 20 and 36) ---
QVRENDER_API uint32_t VIDEORenderCreate(qv::win::HWND hwnd);
QVRENDER_API uint16_t VIDEORenderGetWidth(uint32_t id);
QVRENDER_API uint16_t VIDEORenderGetHeight(uint32_t id);
QVRENDER_API int VIDEORenderWriteData(uint32_t id, const uint8_t* frame, int length);
QVRENDER_API int VIDEORenderSetRenderPos(uint32_t id, const qv::win::RECT* rect);
QVRENDER_API int VIDEORenderEnableDraw(uint32_t id, int enable);
QVRENDER_API int VIDEORenderRefresh(uint32_t id);
QVRENDER_API int VIDEORenderEnablePostProcAll(int enable);
QVRENDER_API int VIDEORenderSetPictureSettings(const VIDEO_RENDER_SETTINGS* settings);
QVRENDER_API VIDEO_RENDER_SETTINGS* VIDEORenderGetDefaultSettings(VIDEO_RENDER_SETTINGS* settings);
QVRENDER_API int VIDEORenderSetParam(uint32_t id, int ignored, int value);
QVRENDER_API int VIDEORenderSetParam2(uint32_t id, int a, int b, int c);
QVRENDER_API int VIDEORenderSetDrawText(uint32_t id, const char* text);
QVRENDER_API int VIDEORenderSetDrawTextEx(uint32_t id, const char* text, int x, int y);
QVRENDER_API int VIDEORenderSetNotify(uint32_t id, qv::win::HWND hwnd, qv::win::UINT message, qv::win::WPARAM wParam);
QVRENDER_API int VIDEORenderSetFrameCallback(uint32_t id, int enable, void* user, VideoFrameCallback callback);
QVRENDER_API int VIDEORenderSnapshot(uint32_t id, const char* path);
QVRENDER_API int VIDEORenderDestroy(uint32_t id);
QVRENDER_API int VIDEORenderSetFrameSink(uint32_t id, void* user, IVideoFrameSink* sink);
QVRENDER_API int VIDEORenderGetFormat(uint32_t id, BITMAPINFOHEADER* out);
QVRENDER_API int VIDEORenderEnablePostProc(unsigned long id, int enable);

// --- raw preview sets (ordinals 21 to 35); a NULL set does nothing and gives 0 ---
QVRENDER_API CVideoRenderRawManager* VIDEORenderRawCreate();
QVRENDER_API void VIDEORenderRawDestroy(CVideoRenderRawManager* set);
QVRENDER_API int VIDEORenderRawAdd(CVideoRenderRawManager* set, qv::win::HWND hwnd);
QVRENDER_API void VIDEORenderRawRemove(CVideoRenderRawManager* set, int id);
QVRENDER_API int VIDEORenderRawEnable(CVideoRenderRawManager* set, int id, int enable);
QVRENDER_API int VIDEORenderRawSetPos(CVideoRenderRawManager* set, int id, const qv::win::RECT* rect);
QVRENDER_API int VIDEORenderRawSetDrawText(CVideoRenderRawManager* set, int id, const char* text);
QVRENDER_API int VIDEORenderRawSnapshot(CVideoRenderRawManager* set, int id, const char* path);
QVRENDER_API int VIDEORenderRawSetParam(CVideoRenderRawManager* set, int id, int a, int b);
QVRENDER_API int VIDEORenderRawSetParam2(CVideoRenderRawManager* set, int id, int a, int b, int c);
QVRENDER_API int VIDEORenderRawSetParam3(CVideoRenderRawManager* set, int id, int a, int b, int c);
QVRENDER_API int VIDEORenderRawSetFrameSink(CVideoRenderRawManager* set, int id, void* user, IVideoFrameSink* sink);
QVRENDER_API int VIDEORenderRawGetFormat(CVideoRenderRawManager* set, int id, BITMAPINFOHEADER* out);
QVRENDER_API void VIDEORenderRawWriteData(CVideoRenderRawManager* set, const uint8_t* picture, int length);
QVRENDER_API void VIDEORenderRawSetFormat(CVideoRenderRawManager* set, const BITMAPINFOHEADER* format);
