// Control characters and stray bytes shown, not printed.

#include "tools/lossless-remux/report/PlainText.h"

#include <cstddef>

namespace Ombrix::Tools {

namespace {

// Makes text fit to show on one line by walking it byte by byte. Printable copies plain ASCII,
// names newline, return and tab, and asks SequenceLength about bytes from 0x80 up; what that
// refuses goes through AppendHex. Each turn of the loop moves on by at least one byte, so the walk
// ends on malformed text too.
void AppendHex(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// The length of the well-formed UTF-8 sequence (RFC 3629) that starts at text[at], or 0.
std::size_t SequenceLength(const std::string& text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // After 0xe0 a second byte below 0xa0 would spell a point under U+0800, which has a
        // shorter form.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // The same for 0xf0 below 0x90; after 0xf4, anything above 0x8f would pass U+10FFFF.
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else
        return 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xbf))
            return 0;
    }
    return length;
}

}  // namespace

std::string Printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7f) {
            out += text[at++];
            continue;
        }
        if (byte == '\n' || byte == '\r' || byte == '\t') {
            out += byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
            ++at;
            continue;
        }
        const std::size_t length = byte >= 0x80 ? SequenceLength(text, at) : 0;
        // U+0080 to U+009F (C2 80 to C2 9F) are controls too: CSI among them.
        const bool control = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
        // A malformed sequence gives up only its first byte, so the next turn can still find a
        // good character right after it. A C1 control is whole and goes as two: C2 9B becomes
        // "\xc2\x9b".
        if (length == 0 || control) {
            for (std::size_t i = 0; i < (control ? 2 : 1); ++i)
                AppendHex(out, static_cast<unsigned char>(text[at + i]));
            at += control ? 2 : 1;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string Counted(unsigned long long count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace Ombrix::Tools
