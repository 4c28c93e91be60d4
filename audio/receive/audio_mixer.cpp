/*
 * Keeps each remote stream's AudioSource in a list under one lock, and InputPacket finds the
 * stream under that lock but decodes outside it. Mix reads one equal-length block from every
 * stream with enough data and adds them together with saturation. SetFormat must come first,
 * because AddStream refuses streams until it has run; it also initialises the local source and
 * adds stream 65535. GetLevel creates the level meter on first demand, and Mix feeds it each mixed
 * block.
 */
#include "audio/receive/audio_mixer.h"

#include <cstring>
#include <new>

#include "foundation/named_thread.h"

// Clamping at -32767 rather than -32768 keeps the range symmetric: for example, -20000 + -20000 =
// -40000 becomes -32767.
void MixSaturate(short* a, const short* b, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    int s = int(a[i]) + int(b[i]);
    if (s > 32767) s = 32767;
    if (s < -32767) s = -32767;
    a[i] = short(s);
  }
}

CAudioMixer::CAudioMixer() = default;

CAudioMixer::~CAudioMixer() {
  formatSet_ = false;
  CAutoLock lock(&lock_);
  meter_.reset();
  meterOn_ = false;
  streams_.clear();
}

CAudioMixer::Entry* CAudioMixer::Find(int id) {
  for (Entry& e : streams_)
    if (e.id == id) return &e;
  return nullptr;
}

int CAudioMixer::AddStream(int id) {
  if (!formatSet_) return 0;
  CAutoLock lock(&lock_);
  if (Find(id)) return 0;
  try {
    std::shared_ptr<AudioSource> source(new AudioSource());
    source->Init(format_);
    streams_.push_back(Entry{id, std::move(source)});
  } catch (...) {  // out of memory
    return 0;
  }
  return 1;
}

int CAudioMixer::RemoveStream(int id) {
  CAutoLock lock(&lock_);
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (it->id == id) {
      streams_.erase(it);
      return 1;
    }
  }
  return 0;
}

int CAudioMixer::HasStream(int id) {
  CAutoLock lock(&lock_);
  return Find(id) ? 1 : 0;
}

int CAudioMixer::StreamCount() {
  CAutoLock lock(&lock_);
  return int(streams_.size());
}

bool CAudioMixer::StreamCounts(int id, AudioSource::Counts* counts) {
  CAutoLock lock(&lock_);
  Entry* e = Find(id);
  if (!e || !counts) return false;
  *counts = e->source->GetCounts();
  return true;
}

int CAudioMixer::Mix(short* dst, unsigned bytes) {
  if (!dst) return 0;
  if (scratchBytes_ < bytes) {
    scratch_.reset();
    scratchBytes_ = 0;
    // Rounding up to (bytes + 1) / 2 shorts lets an odd byte count fit, and the buffer only ever
    // grows.
    scratch_.reset(new (std::nothrow) short[(bytes + 1) / 2]);
    if (!scratch_) return 0;
    scratchBytes_ = bytes;
  }
  std::memset(dst, 0, bytes);
  CAutoLock lock(&lock_);
  // Read takes the low 16 bits of the length, so only that much can be delivered in full.
  const int want = int(bytes & 0xFFFF);
  bool first = true;
  for (Entry& e : streams_) {
    // A length of 0 or above 65535 mixes nothing, so dst stays zero-filled, yet bytes is still
    // returned.
    if (bytes == 0 || bytes > 0xFFFF) break;
    // A stream that cannot deliver the full block is skipped for this frame rather than mixed in
    // short.
    if (e.source->Read(scratch_.get(), want) != want) continue;
    // The first full stream is copied instead of added, which saves a saturating pass over the
    // zeroed buffer.
    if (first) {
      std::memcpy(dst, scratch_.get(), bytes);
      first = false;
    } else {
      MixSaturate(dst, scratch_.get(), bytes / 2);
    }
  }
  if (meterOn_ && meter_) meter_->Feed(dst, bytes);
  return int(bytes);
}

int CAudioMixer::InputPacket(const AUDIO_FRAME_INFO* packet) {
  if (!packet) return 0;
  std::shared_ptr<AudioSource> source;
  {
    CAutoLock lock(&lock_);
    Entry* e = Find(packet->nStreamID);
    if (!e) return 0;
    source = e->source;
  }
  source->InputPacket(packet);
  return 1;
}

int CAudioMixer::SetValue(int value) {
  value_ = value;
  return 1;
}

int CAudioMixer::GetStreamValue(int) { return 0; }

int CAudioMixer::SetStreamValue(int id, int) { return HasStream(id); }

int CAudioMixer::GetStreamState(int) { return 0; }

int CAudioMixer::GetFeedback(int id, BYTE*) { return HasStream(id); }

void CAudioMixer::SwitchMeter(bool on) {
  CAutoLock lock(&lock_);
  if (on == meterOn_) return;
  if (on) {
    meter_.reset(new (std::nothrow) CAudioLevelMeter());
    if (!meter_) return;
    meter_->Start();
  } else {
    meter_.reset();
  }
  meterOn_ = on;
}

int CAudioMixer::GetLevel() {
  CAutoLock lock(&lock_);
  if (!meter_) {
    // The first call only creates and starts the meter, so a nonzero level appears only after Mix
    // has fed it and a 100 ms window has closed.
    SwitchMeter(true);
    return 0;
  }
  return meter_->GetLevel();
}

int CAudioMixer::SetFormat(int rate) {
  uint32_t perSecond = 0;
  switch (rate) {
    case 8000:
    case 16000:
    case 22050:
      perSecond = uint32_t(rate);
      break;
    default:
      break;
  }
  if (perSecond) format_ = MakePcmFormat(perSecond, 1);
  formatSet_ = true;
  local_.Init(format_);
  // AddStream returns 0 when 65535 already exists, so a second SetFormat keeps the own stream's
  // old buffer and format.
  AddStream(kOwnStreamId);
  return 1;
}

int CAudioMixer::LocalInput(const AUDIO_FRAME_INFO* frame) { return local_.InputPacket(frame); }

int CAudioMixer::LocalRead(short* dst, int bytes) { return local_.Read(dst, bytes) == bytes ? 1 : 0; }
