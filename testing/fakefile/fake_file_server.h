// Fake file server for loopback tests, on the server kit: stores files by (file id, index),
// answers download requests (plain and extended) and serves the bytes from the requested
// position in data messages of at most 8,188 bytes, and takes uploads into its store. Tests can
// refuse the next k requests, drop a connection after n data bytes, announce another size, hold
// data back, require a password per file id and read every message (through the kit, which also
// gives the faults of a server that stops reading, goes silent or cuts a message).
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <algorithm>
#include <vector>

#include "filetrans/file_messages.h"
#include "testing/serverkit/loopback_server.h"

namespace qv::testing {

using FileId = std::array<uint8_t, 16>;

class FakeFileServer {
 public:
  FakeFileServer();
  ~FakeFileServer();

  bool Start(uint16_t port = 0);
  void Stop();
  uint16_t Port() const { return kit_->Port(); }
  LoopbackServer& Kit() { return *kit_; }

  // Files by (id, 0-based index).
  void PutFile(const FileId& id, int index, std::string bytes);
  // An uploaded file as far as it arrived ("" when none).
  std::string Uploaded(const FileId& id, int index);

  // The next k download or upload requests are answered with result 1.
  void RefuseNext(int k);
  // Requests with these 1-based numbers (counted over every request received) are refused.
  void RefuseRequestNumbers(std::vector<int> numbers);
  // The next connection serving data is closed once n data bytes went out on it (one time).
  void DropAfter(uint64_t n);
  // Answers announce this size instead of the file's (-1: the real size).
  void AnnounceSize(int64_t size);
  // While held, requests are answered but no data is sent; releasing does not send the
  // missed data (the client must ask again).
  void HoldData(bool on);
  // Requests for this file id must carry this password, others are refused with result 2.
  void RequirePassword(const FileId& id, uint32_t password);
  // Payload bytes of each data message (default and largest 8,188).
  void SetChunk(size_t n);

  // Every request received (any client), in order.
  std::vector<filetrans::FileRequest> Requests();
  // End-of-file messages received from downloads.
  std::vector<filetrans::FileEof> Eofs();
  uint64_t DataBytesSent();

 private:
  struct Upload {
    FileId id{};
    int index = -1;
    uint32_t size = 0;
  };
  void OnMessage(ServerClient& c, const Message& m);
  void OnDownloadRequest(ServerClient& c, const filetrans::FileRequest& q);
  void OnUploadRequest(ServerClient& c, const filetrans::FileRequest& q);
  void OnUploadData(ServerClient& c, const Message& m);

  std::unique_ptr<LoopbackServer> kit_;
  std::mutex mu_;
  std::map<std::pair<FileId, int>, std::string> files_, uploads_;
  std::map<FileId, uint32_t> passwords_;
  std::map<int, Upload> uploading_;  // by client
  std::vector<filetrans::FileRequest> requests_;
  std::vector<filetrans::FileEof> eofs_;
  int refuse_ = 0;
  std::vector<int> refuseNumbers_;
  int64_t dropAfter_ = -1;
  int64_t announce_ = -1;
  bool hold_ = false;
  size_t chunk_ = filetrans::kDownloadDataMax;
  uint64_t dataSent_ = 0;
};

}  // namespace qv::testing
