#pragma once
// What a plain stderr line may carry of text the tool does not choose: file names, tag keys and
// values, FFmpeg's messages. Such text can hold a newline (which would forge a line of its own, a
// progress object included) or a terminal's escape sequence; shown through Printable it cannot.

#include <string>

namespace Ombrix::Tools {

// text with every control character shown instead of printed: "\n", "\r", "\t", and "\xHH" for the
// others (C0, DEL, C1 in UTF-8) and for each byte that is no part of UTF-8. Everything else, a
// backslash included, is kept as it is: the line stays readable, and no byte of it acts on the
// terminal or ends the line.
std::string Printable(const std::string& text);

// A count and its word, one in the singular: Counted(1, "packet") is "1 packet", Counted(2, "packet")
// "2 packets" (word takes a plain "s").
std::string Counted(unsigned long long count, const char* word);

}  // namespace Ombrix::Tools
