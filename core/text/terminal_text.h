// Text from outside (a working folder, a command, a label) printed to a
// terminal: the bytes a terminal would act on instead of showing are written
// as escapes, as systemd and git do, so a folder named "ESC]0;owned BEL"
// cannot set the window's title, clear the screen or reorder the line.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// `text` with every control character written as an escape: \a \b \t \n \v
// \f \r and \e by name, the other C0 controls, NUL and DEL as \x00 ... \x7f,
// C1 controls and the marks and overrides that reorder text (U+061C,
// U+200E-U+200F, U+202A-U+202E, U+2066-U+2069) and the line and paragraph
// separators as \u0085, \u202e and so on, and bytes that are no UTF-8 as
// \xNN. Tabs and line feeds are escaped too, so one field cannot make a column
// or a line of its own. Everything else, backslashes included, stays byte for
// byte: the escapes are for reading, not for reading back.
std::string terminalSafe(std::string_view text);

// JSON text (as nlohmann writes it: controls below U+0020 already escaped)
// with DEL, the C1 controls, the reordering marks and the separators above
// written as \u escapes. They can stand only inside strings, so the JSON means
// the same and still reads back.
std::string terminalSafeJson(std::string_view json);

}  // namespace corvane
