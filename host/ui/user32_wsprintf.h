// wsprintfA and wsprintfW: the caller-cleans formatters, reading their variable arguments from the guest stack.
#pragma once
#include <string>

namespace qelt::cpu {
class Thread;
}

namespace qelt::host {

// How the string and character conversions read their arguments.
enum class FormatStrings { ansi, utf16 };
// The text of format with the arguments from the caller's stack slot 2 on (slot n at ESP + 4 + 4n).
std::string vformat(cpu::Thread& t, const std::string& format, FormatStrings strings);

// Registration of the exports, in their place in init_user32.
void def_wsprintf_functions();  // wsprintfA, wsprintfW

}  // namespace qelt::host
