// The file sink: writes the writer's output to a file. The first header goes to offset 0 and the
// data units are appended; a later header of the same length is written over the first; at the
// end of writing the File Properties Object's file size is set to the bytes on disk.
#pragma once
#include <string>

#include "mediaconvert/wm_sink.h"

class IWMWriterFileSink : public IWMWriterSink {
 public:
  // path: a file-system (UTF-8) path; the file is created or emptied.
  virtual HRESULT Open(const char* path) = 0;

 protected:
  ~IWMWriterFileSink() = default;
};

// A new file sink with one reference.
HRESULT WMCreateWriterFileSink(IWMWriterFileSink** sink);

namespace qv::mscov {

// In an ASF header of `length` bytes, the offset of the File Properties Object's file size
// field; 0 when the header has none.
size_t FindFileSizeField(const uint8_t* header, size_t length);

}  // namespace qv::mscov
