/*
 * Clips update reports to a region before passing them on. A change is intersected with the clip
 * and forwarded. A copy is split into the part whose destination and source both lie within the
 * clip, and a remainder reported as changed.
 */
#include "screencapture/capture/update_tracker.h"

#include <utility>

namespace qv::screencap {

void CClipUpdateFilter::AddChanged(const CRegion& region) { target_->AddChanged(region.Intersect(clip_)); }

void CClipUpdateFilter::AddCopied(const CRegion& destination, const POINT& delta) {
  const CRegion visible = destination.Intersect(clip_);
  if (visible.IsEmpty()) return;
  CRegion copied = visible;
  copied.Translate(-delta.x, -delta.y);  // the source of the visible part
  copied &= clip_;
  if (!copied.IsEmpty()) {
    copied.Translate(delta.x, delta.y);
    target_->AddCopied(copied, delta);
  }
  // The remainder is taken from the whole destination, not only its visible part, so areas beyond
  // the clip also reach the target as changes.
  const CRegion rest = destination.Subtract(copied);
  if (!rest.IsEmpty()) target_->AddChanged(rest);
}

void CClipUpdateFilter::SetClip(CRegion clip) { clip_ = std::move(clip); }

}  // namespace qv::screencap
