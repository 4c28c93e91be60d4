// Status words of the transfer tasks, the window message a download posts, and the source of
// converted page paths that uploads read while a converter is set.
#pragma once
#include <cstdint>
#include <string>

// Status of a task; every value from 0xF0000000 upward is a status word, smaller results of a
// status query count finished files.
enum FileTransStatus : uint32_t {
  FILE_TRANS_DONE = 0xF0000001,            // the control thread has ended
  FILE_TRANS_NO_FILE = 0xF0000002,         // no current file
  FILE_TRANS_IDLE = 0xF0000003,            // created, nothing completed yet
  FILE_TRANS_RUNNING = 0xF0000004,         // at least one file completed
  FILE_TRANS_CONNECT_FAILED = 0xF0000005,  // the first connection failed
};

// Posted by a download to its notify window: wParam 1 with the file index when that file stands
// complete under its final name; wParam 2 with the task id when a sequential download ended.
constexpr unsigned int WM_FILE_TRANS_NOTIFY = 0x2410;

namespace qv::filetrans {

// Where the converted page pictures of a document are (the converter of the document
// conversion library, bound through SetConvertor).
class IConvertPathSource {
 public:
  virtual ~IConvertPathSource() = default;
  // Path of page n (1-based); empty when unknown.
  virtual std::string GetConvertFilePath(int page) = 0;
};

}  // namespace qv::filetrans
