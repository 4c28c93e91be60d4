// Receivers of one capture pass's reports: changed areas and copied areas with their
// displacement. The capture thread reports through a CClipUpdateFilter (clip = the screen)
// into a CUpdateAccumulator, a copy of which goes to every capture client.
#pragma once
#include "screencapture/capture/region.h"

namespace qv::screencap {

class CUpdateSink {
 public:
  virtual ~CUpdateSink() = default;
  virtual void AddChanged(const CRegion& region) = 0;
  // destination: where the areas are now; delta: destination minus source.
  virtual void AddCopied(const CRegion& destination, const POINT& delta) = 0;
};

// Clips every report to its clip region before passing it on to the target (borrowed).
class CClipUpdateFilter : public CUpdateSink {
 public:
  CClipUpdateFilter(CUpdateSink* target, const CRegion& clip) : target_(target), clip_(clip) {}
  // target.AddChanged(region ∩ clip), also when that is empty.
  void AddChanged(const CRegion& region) override;
  // The part of the destination whose source also lies inside the clip goes on as a copy; the
  // rest of the destination (unclipped) as a change.
  void AddCopied(const CRegion& destination, const POINT& delta) override;
  virtual void SetClip(CRegion clip);
  const CRegion& Clip() const { return clip_; }

 private:
  CUpdateSink* target_;
  CRegion clip_;
};

// Collects a pass's reports as one changed region (copies count as changes of their
// destination). Copied by value when handed to the clients.
class CUpdateAccumulator : public CUpdateSink {
 public:
  void AddChanged(const CRegion& region) override { changed_ |= region; }
  void AddCopied(const CRegion& destination, const POINT&) override { changed_ |= destination; }
  const CRegion& GetChanged() const { return changed_; }
  void Clear() { changed_.Clear(); }

 private:
  CRegion changed_;
};

}  // namespace qv::screencap
