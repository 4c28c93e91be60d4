// Fitting a picture into a rectangle with its proportions kept, centred: the media-file preview
// and the viewer's video player place pictures this way.
#pragma once
#include "platform/window/window_types.h"

namespace qv::mediashare {

// Narrows *rect to the largest w x h-proportioned area centred in it. A width or height of 0 or
// below (of the picture or the rectangle) leaves the rectangle unchanged.
void FitPicture(int w, int h, qv::win::RECT* rect);

}  // namespace qv::mediashare
