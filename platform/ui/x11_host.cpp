// Top-level windows as real X11 windows (placeholder until the X11 host lands).
#include "platform/ui/ui_internal.h"

namespace qv::win {

namespace {
int g_headless = -1;  // -1: not decided
}  // namespace

void SetHeadlessWindows(bool headless) { g_headless = headless ? 1 : 0; }
bool UseX11TopLevels() { return g_headless == 0; }
bool CreateX11TopLevel(Node&, TopLevel&, unsigned long) { return false; }
void DestroyX11TopLevel(TopLevel&) {}
void MoveX11TopLevel(Node&, TopLevel&) {}
void ShowX11TopLevel(Node&, TopLevel&, bool) {}
void RaiseX11TopLevel(TopLevel&) {}
void ShapeX11TopLevel(Node&, TopLevel&) {}
void ShowX11Cursor(HCURSOR) {}

}  // namespace qv::win
