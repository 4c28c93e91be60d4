/*
 * Runs a CAsfWriter over a profile and a sink. Open sets the writer up and begins writing.
 * WriteAudio and WriteVideo copy buffers into samples on the stream numbers that Open took from
 * the profile. Close ends writing and drops the writer and the sink reference. Write calls do
 * nothing until Open has fully succeeded.
 */
#include "mediaconvert/wm_file_writer.h"

#include <cstring>
#include <new>

HRESULT CWMFileWriter::Open(const qv::mscov::WMProfile* profile, IWMWriterSink* sink) {
  // Reopening releases any earlier writer and sink before the arguments are checked.
  Close();
  if (profile == nullptr || sink == nullptr) return E_INVALIDARG;
  // The reference is taken and sink_ is set before any later step can fail, so a failure leaves it
  // for Close, which runs on the next Open or in the destructor.
  sink->AddRef();
  sink_ = sink;
  writer_.reset(new (std::nothrow) qv::mscov::CAsfWriter);
  if (!writer_) return E_OUTOFMEMORY;
  HRESULT hr = writer_->AddSink(sink);
  if (FAILED(hr)) return hr;
  hr = writer_->SetProfile(*profile);
  if (FAILED(hr)) return hr;
  // Stream numbers come from the profile; when two streams have one type, the later one wins.
  for (const qv::mscov::WMStreamConfig& s : profile->streams) {
    if (s.streamType == MEDIATYPE_Video) {
      videoStream_ = s.streamNumber;
      hasVideo_ = true;
    } else if (s.streamType == MEDIATYPE_Audio) {
      audioStream_ = s.streamNumber;
      hasAudio_ = true;
    }
  }
  DWORD inputs = 0;
  hr = writer_->GetInputCount(&inputs);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < inputs; ++i) {
    hr = writer_->SetInputProps(i, nullptr);
    if (FAILED(hr)) return hr;
  }
  hr = writer_->SetSyncTolerance(10000);
  if (FAILED(hr)) return hr;
  hr = writer_->SetLiveSource(true);
  if (FAILED(hr)) return hr;
  hr = writer_->BeginWriting();
  if (FAILED(hr)) return hr;
  // Only a fully successful Open sets writing_; after any earlier failure, Write returns at once.
  writing_ = true;
  return S_OK;
}

void CWMFileWriter::Write(uint16_t stream, uint64_t time, uint64_t duration, DWORD flags, const uint8_t* data,
                          uint32_t length) {
  if (!writing_ || data == nullptr || length == 0) return;
  INSSBuffer* sample = nullptr;
  if (FAILED(writer_->AllocateSample(length, &sample)) || sample == nullptr) return;
  uint8_t* p = nullptr;
  sample->GetBuffer(&p);
  std::memcpy(p, data, length);
  sample->SetLength(length);
  writer_->WriteStreamSample(stream, time, 0, duration, flags, sample);
  // Drops the reference that AllocateSample handed out.
  sample->Release();
}

void CWMFileWriter::WriteAudio(uint64_t time, uint64_t duration, const uint8_t* data, uint32_t length) {
  if (hasAudio_) Write(audioStream_, time, duration, 0, data, length);
}

void CWMFileWriter::WriteVideo(uint64_t time, uint64_t duration, bool key, const uint8_t* data, uint32_t length) {
  if (hasVideo_) Write(videoStream_, time, duration, key ? qv::mscov::WM_SF_CLEANPOINT : 0, data, length);
}

void CWMFileWriter::Close() {
  if (writer_) {
    // Flush and EndWriting run only while the writer reports writing, so Close after a failed
    // BeginWriting skips them.
    if (writer_->Writing()) {
      writer_->Flush();
      writer_->EndWriting();
    }
    if (sink_ != nullptr) writer_->RemoveSink(sink_);
    writer_.reset();
  }
  qv::com::SafeRelease(sink_);
  hasAudio_ = hasVideo_ = false;
  audioStream_ = videoStream_ = 0;
  writing_ = false;
}
