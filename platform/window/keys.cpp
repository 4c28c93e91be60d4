// The keysym <-> virtual-key table.
#include "platform/window/keys.h"

#include <X11/keysym.h>

namespace qv::win {

namespace {

// One row of the table: an X11 keysym and its virtual key.
struct KeyPair {
  unsigned long keysym;
  int vk;
};

// Keys outside the letter and digit ranges; the first row of a virtual key is the one injected.
constexpr KeyPair kKeys[] = {
    {XK_BackSpace, VK_BACK}, {XK_Tab, VK_TAB}, {XK_ISO_Left_Tab, VK_TAB}, {XK_Clear, VK_CLEAR},
    {XK_Return, VK_RETURN}, {XK_KP_Enter, VK_RETURN}, {XK_Pause, VK_PAUSE}, {XK_Caps_Lock, VK_CAPITAL},
    {XK_Escape, VK_ESCAPE}, {XK_space, VK_SPACE}, {XK_Prior, VK_PRIOR}, {XK_Next, VK_NEXT}, {XK_End, VK_END},
    {XK_Home, VK_HOME}, {XK_Left, VK_LEFT}, {XK_Up, VK_UP}, {XK_Right, VK_RIGHT}, {XK_Down, VK_DOWN},
    {XK_Print, VK_SNAPSHOT}, {XK_Insert, VK_INSERT}, {XK_Delete, VK_DELETE}, {XK_Super_L, VK_LWIN},
    {XK_Super_R, VK_RWIN}, {XK_Menu, VK_APPS}, {XK_KP_Multiply, VK_MULTIPLY}, {XK_KP_Add, VK_ADD},
    {XK_KP_Separator, VK_SEPARATOR}, {XK_KP_Subtract, VK_SUBTRACT}, {XK_KP_Decimal, VK_DECIMAL},
    {XK_KP_Divide, VK_DIVIDE}, {XK_Num_Lock, VK_NUMLOCK}, {XK_Scroll_Lock, VK_SCROLL},
    {XK_Shift_L, VK_SHIFT}, {XK_Shift_R, VK_SHIFT}, {XK_Control_L, VK_CONTROL}, {XK_Control_R, VK_CONTROL},
    {XK_Alt_L, VK_MENU}, {XK_Alt_R, VK_MENU}, {XK_semicolon, VK_OEM_1}, {XK_equal, VK_OEM_PLUS},
    {XK_comma, VK_OEM_COMMA}, {XK_minus, VK_OEM_MINUS}, {XK_period, VK_OEM_PERIOD}, {XK_slash, VK_OEM_2},
    {XK_grave, VK_OEM_3}, {XK_bracketleft, VK_OEM_4}, {XK_backslash, VK_OEM_5}, {XK_bracketright, VK_OEM_6},
    {XK_apostrophe, VK_OEM_7}, {XK_colon, VK_OEM_1}, {XK_plus, VK_OEM_PLUS}, {XK_less, VK_OEM_COMMA},
    {XK_underscore, VK_OEM_MINUS}, {XK_greater, VK_OEM_PERIOD}, {XK_question, VK_OEM_2},
    {XK_asciitilde, VK_OEM_3}, {XK_braceleft, VK_OEM_4}, {XK_bar, VK_OEM_5}, {XK_braceright, VK_OEM_6},
    {XK_quotedbl, VK_OEM_7},
};

}  // namespace

int VirtualKeyFromKeysym(unsigned long ks) {
  // Either case of a letter gives the upper-case code: XK_q and XK_Q both give 'Q'.
  if (ks >= XK_a && ks <= XK_z) return int('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return int('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return int('0' + (ks - XK_0));
  // Keypad digits map to their own keys: XK_KP_7 gives VK_NUMPAD0 + 7.
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return int(VK_NUMPAD0 + (ks - XK_KP_0));
  // Both ranges are contiguous, so XK_F5 gives VK_F1 + 4.
  if (ks >= XK_F1 && ks <= XK_F24) return int(VK_F1 + (ks - XK_F1));
  // Keysyms of Latin-1 characters equal their code, so each shifted digit symbol maps to its digit
  // by position: '@' at index 2 gives '2'.
  static const char kShiftedDigits[] = ")!@#$%^&*(";
  for (int i = 0; i < 10; ++i)
    if (ks == (unsigned char)kShiftedDigits[i]) return '0' + i;
  // The first matching row wins; 0 when none matches.
  for (const KeyPair& k : kKeys)
    if (k.keysym == ks) return k.vk;
  return 0;
}

unsigned long KeysymFromVirtualKey(int vk) {
  // Letters give the lower-case keysym, which types the key without Shift.
  if (vk >= 'A' && vk <= 'Z') return XK_a + unsigned(vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + unsigned(vk - '0');
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return XK_KP_0 + unsigned(vk - VK_NUMPAD0);
  if (vk >= VK_F1 && vk <= VK_F24) return XK_F1 + unsigned(vk - VK_F1);
  // The left and right modifier codes are not in the table, so each maps here to its own keysym.
  if (vk == VK_LSHIFT) return XK_Shift_L;
  if (vk == VK_RSHIFT) return XK_Shift_R;
  if (vk == VK_LCONTROL) return XK_Control_L;
  if (vk == VK_RCONTROL) return XK_Control_R;
  if (vk == VK_LMENU) return XK_Alt_L;
  if (vk == VK_RMENU) return XK_Alt_R;
  // Searching by vk returns the first row, so VK_RETURN gives XK_Return, not XK_KP_Enter, and
  // VK_SHIFT gives XK_Shift_L.
  for (const KeyPair& k : kKeys)
    if (k.vk == vk) return k.keysym;
  return 0;
}

}  // namespace qv::win
