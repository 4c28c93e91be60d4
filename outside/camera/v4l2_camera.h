// The V4L2 back end: capture devices named by their card name, one capture pin whose
// capabilities come from the driver's formats, frame sizes and frame intervals, mmap streaming,
// the colour properties on V4L2 controls, analog standards and inputs (the crossbar). The
// system calls go through a small seam so tests answer them with a model of a driver.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/camera/device.h"

namespace qv::camera {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  // A file descriptor, or -1.
  virtual int Open(const std::string& path) = 0;
  virtual void Close(int fd) = 0;
  // The driver's answer: 0, or -1 with errno set.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* Mmap(size_t length, int fd, int64_t offset) = 0;  // MAP_FAILED-like null on failure
  virtual void Munmap(void* address, size_t length) = 0;
  // >0 when a buffer is ready within the time, 0 on time-out, <0 on error.
  virtual int Poll(int fd, int timeoutMs) = 0;
};

// The seam in force: libv4l2 unless a test installed another (nullptr restores libv4l2).
V4l2Io& CurrentV4l2Io();
void SetV4l2IoForTest(V4l2Io* io);

// The capture devices among /dev/video0 to /dev/video63, in device-number order.
std::vector<DeviceMoniker> ListV4l2Devices();

// Mapping tables (also used by tests).
// Bitmap compression and bit count of a V4L2 pixel format; false for a format not offered.
bool V4l2FormatToBitmap(uint32_t pixelformat, uint32_t* compression, int* bits);
// V4L2 pixel format for a bitmap compression and bit count; 0 when none.
uint32_t BitmapToV4l2Format(uint32_t compression, int bits);
// Analog standard flag <-> V4L2 standard bits.
uint64_t AnalogStandardToV4l2(long flag);
long V4l2ToAnalogStandards(uint64_t std);
// Colour property -> V4L2 control id (0 when none).
uint32_t ProcAmpToV4l2Control(long property);
// Connector type of a V4L2 input from its type and name.
long V4l2InputConnector(uint32_t type, const char* name);

}  // namespace qv::camera
