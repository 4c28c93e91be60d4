// The UI layer in one include: window tree, input, painting, device contexts, regions, text and
// system metrics.
#pragma once
#include "platform/ui/gdi.h"
#include "platform/ui/icon.h"
#include "platform/ui/input.h"
#include "platform/ui/metrics.h"
#include "platform/ui/paint.h"
#include "platform/ui/region.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/text.h"
#include "platform/ui/window_tree.h"
