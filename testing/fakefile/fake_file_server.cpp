/*
 * Runs a scripted file server on the loopback kit. OnMessage sorts each message by command into
 * download requests, upload requests, upload data and end-of-file notices. A download request is
 * checked in turn against the refusal counter, the refused request numbers, the passwords and the
 * file store. It is then answered with a result and an announced size and served as data messages
 * from the requested position. An upload request records which file the client is sending, and its
 * data messages append to the stored upload until the requested size is reached. mu_ guards all
 * state; sends run with the lock released.
 */
#include "testing/fakefile/fake_file_server.h"

#include <algorithm>
#include <cstring>

using namespace qv::filetrans;

namespace qv::testing {

FakeFileServer::FakeFileServer() : kit_(std::make_unique<LoopbackServer>()) {
  kit_->SetHandler([this](ServerClient& c, const Message& m) { OnMessage(c, m); });
}

FakeFileServer::~FakeFileServer() { Stop(); }

bool FakeFileServer::Start(uint16_t port) { return kit_->Start(port); }
void FakeFileServer::Stop() { kit_->Stop(); }

void FakeFileServer::PutFile(const FileId& id, int index, std::string bytes) {
  std::lock_guard<std::mutex> l(mu_);
  // Storing again under the same id and index replaces the bytes.
  files_[{id, index}] = std::move(bytes);
}

std::string FakeFileServer::Uploaded(const FileId& id, int index) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = uploads_.find({id, index});
  return it == uploads_.end() ? std::string() : it->second;
}

void FakeFileServer::RefuseNext(int k) {
  std::lock_guard<std::mutex> l(mu_);
  // Sets the counter rather than adding to it.
  refuse_ = k;
}
void FakeFileServer::RefuseRequestNumbers(std::vector<int> numbers) {
  std::lock_guard<std::mutex> l(mu_);
  refuseNumbers_ = std::move(numbers);
}
void FakeFileServer::DropAfter(uint64_t n) {
  std::lock_guard<std::mutex> l(mu_);
  dropAfter_ = int64_t(n);
}
void FakeFileServer::AnnounceSize(int64_t size) {
  std::lock_guard<std::mutex> l(mu_);
  announce_ = size;
}
void FakeFileServer::HoldData(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  hold_ = on;
}
void FakeFileServer::RequirePassword(const FileId& id, uint32_t password) {
  std::lock_guard<std::mutex> l(mu_);
  passwords_[id] = password;
}
void FakeFileServer::SetChunk(size_t n) {
  std::lock_guard<std::mutex> l(mu_);
  // Example: 0 becomes 1, so every data message carries at least one byte, and sizes above
  // kDownloadDataMax are cut to it.
  chunk_ = std::clamp<size_t>(n, 1, kDownloadDataMax);
}

std::vector<FileRequest> FakeFileServer::Requests() {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}
std::vector<FileEof> FakeFileServer::Eofs() {
  std::lock_guard<std::mutex> l(mu_);
  return eofs_;
}
uint64_t FakeFileServer::DataBytesSent() {
  std::lock_guard<std::mutex> l(mu_);
  return dataSent_;
}

void FakeFileServer::OnMessage(ServerClient& c, const Message& m) {
  // Other commands are ignored. Requests that fail to parse are dropped without an answer or a
  // record.
  const uint16_t cmd = MessageCommand(m.data(), m.size());
  FileRequest q;
  if (cmd == CMD_FILE_CTOS_REQRECV || cmd == CMD_FILE_CTOS_REQRECV_EX) {
    if (ParseFileRequest(m.data(), m.size(), &q)) OnDownloadRequest(c, q);
  } else if (cmd == CMD_FILE_CTOS_REQSEND) {
    if (ParseFileRequest(m.data(), m.size(), &q)) OnUploadRequest(c, q);
  } else if (cmd == CMD_FILE_TRANS_FILEDATA) {
    OnUploadData(c, m);
  } else if (cmd == CMD_FILE_TRANS_FILEEOF) {
    FileEof e;
    if (ParseFileEof(m.data(), m.size(), &e)) {
      std::lock_guard<std::mutex> l(mu_);
      eofs_.push_back(e);
    }
  }
}

void FakeFileServer::OnDownloadRequest(ServerClient& c, const FileRequest& q) {
  const uint16_t answer =
      q.command == CMD_FILE_CTOS_REQRECV_EX ? CMD_FILE_STOC_REQRECV_EX_RESULT : CMD_FILE_STOC_REQRECV_RESULT;
  FileId id;
  std::memcpy(id.data(), q.fileId, 16);
  std::string bytes;
  uint16_t result = 0;
  uint32_t announced = 0;
  bool hold;
  int64_t dropAfter;
  size_t chunk;
  {
    std::lock_guard<std::mutex> l(mu_);
    requests_.push_back(q);
    // The message carries a 1-based index while the store is 0-based, so index1 1 finds index 0.
    auto it = files_.find({id, int(q.index1) - 1});
    auto pw = passwords_.find(id);
    // requests_.size() now includes this request, giving its 1-based number. Example: numbers {2}
    // refuse the second request received, whatever its kind.
    const bool numbered = std::count(refuseNumbers_.begin(), refuseNumbers_.end(), int(requests_.size())) > 0;
    // Refusal by number does not use up the RefuseNext counter. The checks run in order: refusal
    // gives 1, a wrong password 2, an unknown file 3.
    if (refuse_ > 0 || numbered) {
      if (!numbered) --refuse_;
      result = 1;
    } else if (pw != passwords_.end() && pw->second != q.password) {
      result = 2;
    } else if (it == files_.end()) {
      result = 3;
    } else {
      bytes = it->second;
    }
    announced = announce_ >= 0 ? uint32_t(announce_) : uint32_t(bytes.size());
    hold = hold_;
    dropAfter = dropAfter_;
    chunk = chunk_;
  }
  c.Send(BuildRecvResult(answer, result, q.index1, result ? 0 : announced));
  // Refused or held requests end after the answer, with no data.
  if (result || hold) return;
  uint64_t sentHere = 0;
  // Serving starts at the client's position; a position at or past the end sends nothing after the
  // answer.
  for (size_t at = q.position; at < bytes.size();) {
    size_t n = std::min(chunk, bytes.size() - at);
    // Example: chunk 8188 and dropAfter 10000 send 8188 bytes, then a message trimmed to 1812,
    // then drop the connection.
    if (dropAfter >= 0 && sentHere + n >= uint64_t(dropAfter)) n = size_t(uint64_t(dropAfter) - sentHere);
    // With dropAfter 0, n becomes 0: nothing is sent and the connection is dropped at once.
    if (n > 0) {
      // A failed send ends serving without counting those bytes.
      if (!c.Send(BuildFileData(reinterpret_cast<const uint8_t*>(bytes.data()) + at, uint16_t(n)))) return;
      std::lock_guard<std::mutex> l(mu_);
      dataSent_ += n;
    }
    at += n;
    sentHere += n;
    if (dropAfter >= 0 && sentHere >= uint64_t(dropAfter)) {
      {
        std::lock_guard<std::mutex> l(mu_);
        // The drop is disarmed only when it fires. A download that ends before reaching n bytes
        // leaves it armed for the next one.
        dropAfter_ = -1;
      }
      c.Drop();
      return;
    }
  }
}

void FakeFileServer::OnUploadRequest(ServerClient& c, const FileRequest& q) {
  FileId id;
  std::memcpy(id.data(), q.fileId, 16);
  uint16_t result = 0;
  uint32_t have = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    requests_.push_back(q);
    auto pw = passwords_.find(id);
    const bool numbered = std::count(refuseNumbers_.begin(), refuseNumbers_.end(), int(requests_.size())) > 0;
    if (refuse_ > 0 || numbered) {
      if (!numbered) --refuse_;
      result = 1;
    } else if (pw != passwords_.end() && pw->second != q.password) {
      result = 2;
    } else {
      std::string& stored = uploads_[{id, int(q.index1) - 1}];
      // A stored upload longer than the new request's size is discarded, so the client starts from
      // 0. Otherwise have tells it how much already arrived, so it can resume.
      if (stored.size() > q.size) stored.clear();
      have = uint32_t(stored.size());
      // Each client has at most one active upload; a new request replaces its entry.
      uploading_[c.Index()] = Upload{id, int(q.index1) - 1, q.size};
    }
  }
  c.Send(BuildSendResult(q.index1, result));
  if (result) return;
  c.Send(BuildSendStatus(q.index1, have));
  // When the whole file is already stored, end-of-file is sent at once.
  if (have == q.size) c.Send(BuildFileEof(q.index1, have));
}

void FakeFileServer::OnUploadData(ServerClient& c, const Message& m) {
  const uint8_t* payload = nullptr;
  uint16_t n = 0;
  if (!ParseFileData(m.data(), m.size(), &payload, &n)) return;
  uint16_t index1 = 0;
  uint32_t done = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = uploading_.find(c.Index());
    // Data from a client with no active upload is ignored.
    if (it == uploading_.end()) return;
    std::string& stored = uploads_[{it->second.id, it->second.index}];
    stored.append(reinterpret_cast<const char*>(payload), n);
    // Data keeps appending until the stored size reaches the requested size. The entry is then
    // removed, and end-of-file carries the stored size, which can exceed the request if the last
    // message overshoots it.
    if (stored.size() < it->second.size) return;
    index1 = uint16_t(it->second.index + 1);
    done = uint32_t(stored.size());
    uploading_.erase(it);
  }
  c.Send(BuildFileEof(index1, done));
}

}  // namespace qv::testing
