// Key names: the name of a key from the key code that the desktop layer
// reports with a key press (the Mac virtual key codes, which the desktop layer
// translates SDL scancodes into, plus the program's own codes 982 to 999 for
// keys that layout has no code for).
//
// Keyboard mappings match key presses on these names; the skin's text box
// takes a name of two or more characters as a special key and a one-character
// name as a typed character. Stateless; any thread may call it.
#pragma once

#include <string>

// The key's name: a named key from the table ("ENTER", "F1", "NUM5" ...),
// else for 0x61 to 0x7A that code's character, for 0x41 to 0x5A the lower-case
// letter, for 0x32, 0x34, 0x36 and 0x39 the digit, else "". Codes that the
// table does not name keep these rules even where the key is another one
// (0x64, the F8 key, gives "d"): mappings store these names.
std::string getKeyCodeString(int keyCode);
