#include "mediashare/picture/picture_fit.h"

#include <cstdint>

namespace qv::mediashare {

void FitPicture(int w, int h, qv::win::RECT* rect) {
  if (rect == nullptr || w <= 0 || h <= 0) return;
  const int64_t W = int64_t(rect->right) - rect->left, H = int64_t(rect->bottom) - rect->top;
  if (W <= 0 || H <= 0) return;
  // Integer steps: the letterbox height W x h / w when it fits, else the pillarbox width
  // w x H / h; the narrowing loop covers rounding at the edge.
  int64_t n = w, a = h, e = int64_t(w) * H;
  while (n > 0 && a > 0) {
    const int64_t f = W * a / n;
    if (H >= f) {
      rect->top = int32_t(rect->top + (H - f) / 2);
      rect->bottom = int32_t(rect->top + f);
      return;
    }
    if (W >= e / a) {
      rect->left = int32_t(rect->left + (W - e / a) / 2);
      rect->right = int32_t(rect->left + e / a);
      return;
    }
    n = n - 1;
    a = a * n / w;
    e = e - H;
  }
}

}  // namespace qv::mediashare
