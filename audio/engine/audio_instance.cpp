/*
 * Implements the audio engine by wiring a device adapter, a stream mixer, a send stage and a
 * capture level meter. The capture thread enters HandleCapAudioData, which may loop the frame back
 * into mixer stream 0 and replaces it with, or mixes in, the current media frame. It then meters
 * the frame and, when sending, has the stage fill out_ for the packet callback. The playback
 * thread enters FillPlayback, which mixes the received streams and hands them, with the local
 * input, to the record and PCM callbacks. Callback pairs sit under pairLock_, the record encoder
 * under recordLock_, and the switches are atomics read by both threads without a lock.
 */
#include "audio/engine/audio_instance.h"

#include <cstring>
#include <new>

#include "audio/receive/media_feeder_registry.h"
#include "foundation/log.h"
#include "foundation/named_thread.h"
#include "platform/os/clock.h"

// Without a mixer system the adapter is built with its default constructor.
CAudioInstance::CAudioInstance(qv::sounddev::IMixerSystem* mixers)
    : adapter_(mixers ? new CAudioDevAdapter(*mixers) : new CAudioDevAdapter()),
      mixer_(new CAudioMixer()),
      stage_(new CAudioProcesser()),
      meter_(new CAudioLevelMeter()) {
  std::memset(outBuffer_, 0, sizeof outBuffer_);
  std::memset(local_, 0, sizeof local_);
  std::memset(mix_, 0, sizeof mix_);
  std::memset(encoded_, 0, sizeof encoded_);
  std::memset(mediaStaging_, 0, sizeof mediaStaging_);
  out_.bLocal = 1;
  // pData starts 64 bytes into outBuffer_, leaving the writable headroom promised to the packet
  // callback; 1960 - 64 = 1896 bytes remain for the packet.
  out_.pData = outBuffer_ + kHeadroom;
  out_.nDataLen = kPacketArea - kHeadroom;
  out_.dwTimeStamp = qv::os::GetTickCount();
  // The mixer gets its rate before any stream is added.
  mixer_->SetFormat(16000);
  // Registers this engine with the adapter.
  adapter_->SetEngine(this);
  meter_->Start();
  media_.bLocal = 1;
  media_.nDataLen = kFrameBytes;
  media_.pData = mediaStaging_;
}

CAudioInstance::~CAudioInstance() {
  adapter_->CloseCapture();
  adapter_->ClosePlayback();
  // The adapter goes first: unregistering waits for any device call still inside it, so the
  // stage, mixer and callbacks below are never reached from a device thread again.
  adapter_.reset();
  {
    // The lock is held for the release because RecordTap uses the encoder under the same lock.
    CAutoLock lock(&recordLock_);
    AUDIO_Codec_Release(&recordEncoder_);
  }
  meter_.reset();
  stage_.reset();
  mixer_.reset();
}

int CAudioInstance::OpenCapture(int device, void* user, AudioPacketCallback cb) {
  // The pair is stored before opening, so the callback stays set even when opening fails.
  StorePair(packet_, user, cb);
  return adapter_->OpenCapture(device, user, cb);
}

int CAudioInstance::CloseCapture() { return adapter_->CloseCapture(); }

BOOL CAudioInstance::OpenPlayback(int device) { return adapter_->OpenPlayback(device); }

int CAudioInstance::ClosePlayback() { return adapter_->ClosePlayback(); }

int CAudioInstance::GetParam(int id, int* value) {
  // Handled ids answer 1; a null value gives 0 without consulting anything.
  if (!value) return 0;
  switch (id) {
    case AUDIO_PARAM_CAP_PAUSE:
      *value = capturePause_;
      return 1;
    case AUDIO_PARAM_LOOPBACK:
      *value = loopback_;
      return 1;
    case AUDIO_PARAM_SEND:
      *value = send_;
      return 1;
    case AUDIO_PARAM_MIX_MEDIA:
      *value = mixMedia_;
      return 1;
    case AUDIO_PARAM_CAP_LEVEL:
      *value = meter_->GetLevel();
      return 1;
    case AUDIO_PARAM_PLAY_LEVEL:
      *value = mixer_->GetLevel();
      return 1;
    case AUDIO_PARAM_SILENCE_DETECT:
      *value = stage_->GetSilenceDetect();
      return 1;
    case AUDIO_PARAM_FEC_TYPE:
      *value = stage_->GetFECType();
      return 1;
    case AUDIO_PARAM_FEC_COUNT:
      *value = kAudioFecModeCount;
      return 1;
    case AUDIO_PARAM_PROC_FLAG:
      return stage_->GetProcFlag();  // the value itself is the result; *value is left alone
    case AUDIO_PARAM_CODEC_TYPE:
      *value = stage_->GetCodecType();
      return 1;
    default:
      return adapter_->GetParam(id, value);
  }
}

int CAudioInstance::SetParam(int id, const int* value) {
  if (!value) return 0;
  const int v = *value;
  switch (id) {
    case AUDIO_PARAM_CAP_PAUSE:
      capturePause_ = v;
      // Pausing is also passed to the adapter, and the answer is 0 whatever the adapter returns.
      adapter_->SetParam(id, value);
      return 0;
    case AUDIO_PARAM_LOOPBACK:
      loopback_ = v;
      // Captured frames carry stream id 0, so looping back means giving them a mixer stream of
      // that id.
      return v ? mixer_->AddStream(0) : mixer_->RemoveStream(0);
    case AUDIO_PARAM_SEND:
      send_ = v;
      return 0;
    case AUDIO_PARAM_MIX_MEDIA:
      mixMedia_ = v;
      return 0;
    case AUDIO_PARAM_SILENCE_DETECT:
      return stage_->SetSilenceDetect(v);
    case AUDIO_PARAM_FEC_TYPE:
      return stage_->EnableFEC(v);
    case AUDIO_PARAM_PROC_FLAG:
      return stage_->SetProcFlag(v);
    case AUDIO_PARAM_CODEC_TYPE:
      // Only the low byte is used: 0x107 selects codec type 7.
      return stage_->SetCodec(BYTE(v & 0xFF));
    default:
      return adapter_->SetParam(id, value);
  }
}

int CAudioInstance::AddStream(int id) { return mixer_->AddStream(id); }
int CAudioInstance::RemoveStream(int id) { return mixer_->RemoveStream(id); }
int CAudioInstance::HasStream(int id) { return mixer_->HasStream(id); }
int CAudioInstance::InputPacket(AUDIO_FRAME_INFO* packet) { return mixer_->InputPacket(packet); }
int CAudioInstance::GetStreamValue(int) { return 0; }
int CAudioInstance::SetStreamValue(int id, int value) { return mixer_->SetStreamValue(id, value); }
int CAudioInstance::GetStreamState(int) { return 0; }
int CAudioInstance::GetFeedback(int id, BYTE* block) { return mixer_->GetFeedback(id, block); }
int CAudioInstance::InputFeedback(const BYTE*) { return 1; }

void CAudioInstance::SetRecordCallback(void* user, BYTE codecType, AudioRecordCallback cb) {
  StorePair(record_, user, cb);
  CAutoLock lock(&recordLock_);
  if (cb && user && codecType != AUDIO_CODEC_PCM) {
    // An existing encoder of the same type is kept; a new type or a missing encoder builds a fresh
    // one, and if that fails recordEncoder_ stays null and RecordTap passes raw PCM.
    if (codecType != recordCodecType_ || !recordEncoder_) {
      recordCodecType_ = codecType;
      AUDIO_Codec_Release(&recordEncoder_);
      recordEncoder_ = AUDIO_Codec_Create(codecType, AUDIO_CODEC_ENCODER);
    }
  } else {
    // PCM, or a null user or callback, leaves no encoder.
    recordCodecType_ = codecType;
    AUDIO_Codec_Release(&recordEncoder_);
  }
}

void CAudioInstance::SetPcmCallback(void* user, AudioPcmCallback cb) { StorePair(pcm_, user, cb); }

bool CAudioInstance::HasTap() {
  std::lock_guard<std::mutex> l(pairLock_);
  return record_.cb || pcm_.cb;
}

void CAudioInstance::HandleCapAudioData(short* pcm, int bytes) {
  // A paused capture is dropped before metering and sending.
  if (capturePause_) return;
  if (!pcm || bytes != kFrameBytes) {
    LogPrintLevel(2, "<CAudioInstance::HandleCapAudioData>,frame of %d bytes refused\n", bytes);
    return;
  }
  capture_.bLocal = 1;
  capture_.nStreamID = 0;
  capture_.nCodecType = AUDIO_CODEC_PCM;
  capture_.nFECType = 0;
  // Sequence numbers count every accepted frame.
  capture_.nSequence = frameCounter_++;
  capture_.dwTimeStamp = qv::os::GetTickCount();
  capture_.nDataLen = bytes;
  // capture_ points at the caller's buffer, so the mixer and the stage see the changes made to pcm
  // below.
  capture_.pData = reinterpret_cast<uint8_t*>(pcm);

  // Loopback gets the microphone before any media is added.
  if (loopback_) mixer_->InputPacket(&capture_);

  bool replaced = false;
  // A media frame is mixed in or replaces the microphone; a missing frame silences it unless
  // mixing; any other result leaves pcm as captured.
  const MediaFrameResult media = TakeCurrentMediaFrame(mediaStaging_, kFrameBytes);
  if (media == kMediaFrame) {
    if (mixMedia_) {
      MixSaturate(pcm, reinterpret_cast<const short*>(mediaStaging_), unsigned(bytes / 2));
    } else {
      std::memcpy(pcm, mediaStaging_, size_t(bytes));
      replaced = true;
    }
  } else if (media == kMediaNoFrame) {
    if (!mixMedia_) {
      std::memset(mediaStaging_, 0, sizeof mediaStaging_);
      std::memcpy(pcm, mediaStaging_, size_t(bytes));
      replaced = true;
    }
    LogPrintLevel(2, "CAudioInstance::HandleCapAudioData(PBYTE pbData,int nDataLen) \n");
  }

  // The local input reaches the mixer only when a tap could use it and pcm holds media or the
  // silence that replaced it.
  if (HasTap() && (mixMedia_ || replaced)) mixer_->LocalInput(&capture_);

  // The meter sees the frame as it will be sent.
  meter_->Feed(pcm, unsigned(bytes));

  if (!send_) return;
  const CallbackPair<AudioPacketCallback> cb = LoadPair(packet_);
  if (!cb.cb) return;
  // Reset each frame because the stage may change pData and nDataLen.
  out_.pData = outBuffer_ + kHeadroom;
  out_.nDataLen = kPacketArea - kHeadroom;
  stage_->Process(&capture_, &out_);
  // Nothing is sent when the stage produced no bytes.
  if (out_.nDataLen > 0) cb.cb(cb.user, &out_);
}

void CAudioInstance::FillPlayback(short* buf, int bytes) {
  if (!buf || bytes <= 0) return;
  // Any other size gets silence instead of a mix.
  if (bytes != kFrameBytes) {
    std::memset(buf, 0, size_t(bytes));
    return;
  }
  const int mixed = mixer_->Mix(buf, unsigned(bytes));
  // The tap runs only when the mixer produced audio and a callback is set.
  if (mixed > 0 && HasTap()) RecordTap(buf, bytes);
}

void CAudioInstance::RecordTap(const short* buf, int bytes) {
  // Runs when any stream is in the mixer, or when media mixing is on without loopback.
  if (!((!loopback_ && mixMedia_) || mixer_->StreamCount() > 0)) return;
  // Works on a copy, so the playback buffer keeps the stream mix alone.
  std::memcpy(mix_, buf, size_t(bytes));
  short* mix = reinterpret_cast<short*>(mix_);
  // A local frame, when the mixer has one, is added so the record holds both sides.
  if (mixer_->LocalRead(reinterpret_cast<short*>(local_), bytes))
    MixSaturate(mix, reinterpret_cast<const short*>(local_), unsigned(bytes / 2));

  const CallbackPair<AudioRecordCallback> record = LoadPair(record_);
  if (record.cb) {
    // The lock keeps SetRecordCallback from releasing the encoder during Encode.
    CAutoLock lock(&recordLock_);
    if (recordEncoder_) {
      const int n = recordEncoder_->Encode(mix, WORD(bytes), encoded_, kPacketArea);
      if (n > 0) record.cb(record.user, encoded_, n);
    } else {
      // Without an encoder the record callback gets the raw mix, the same data the PCM callback
      // gets below.
      record.cb(record.user, mix_, bytes);
    }
  }
  const CallbackPair<AudioPcmCallback> pcm = LoadPair(pcm_);
  if (pcm.cb) pcm.cb(pcm.user, mix, bytes);
}
