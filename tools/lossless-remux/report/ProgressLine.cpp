// A progress line written and read back.

#include "tools/lossless-remux/report/ProgressLine.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "tools/lossless-remux/report/Json.h"

namespace Ombrix::Tools {

// Turns a ProgressLine into one line of JSON and back. ReadProgressJson drives a Reader, a cursor
// over the text whose methods take one token each, and hands counts to Count and hex to FromHex. A
// departure from the expected shape ends in nullopt, never in a half-filled line. ProgressLineOf
// joins both directions: it reads a line, keeps it only when it names the given input, and writes
// it anew.
std::string ProgressJson(const ProgressLine& line)
{
    char numbers[160];
    // An unknown duration is written as null, not left out: ReadProgressJson requires the key.
    if (line.duration)
        std::snprintf(numbers, sizeof numbers, "\"position\": %.3f, \"duration\": %.3f", line.position, *line.duration);
    else
        std::snprintf(numbers, sizeof numbers, "\"position\": %.3f, \"duration\": null", line.position);
    return "{" + JsonNameFields("input", line.input) +
           ", \"phase\": " + (line.verifying ? "\"verify\", " : "\"copy\", ") + numbers +
           ", \"packets\": " + std::to_string(line.packets) + ", \"bytes\": " + std::to_string(line.bytes) + "}\n";
}

namespace {

// RFC 8259 for the one shape a progress line has: an object of strings, numbers and null.
class Reader {
public:
    explicit Reader(const std::string& text) : text(text) {}

    // Takes c after any white space. On a mismatch only the white space is consumed, so the caller
    // can try another token from there; the loop over the fields ends this way, when no comma
    // follows.
    bool Expect(char c)
    {
        SkipSpace();
        if (at >= text.size() || text[at] != c)
            return false;
        ++at;
        return true;
    }
    bool AtEnd()
    {
        SkipSpace();
        return at == text.size();
    }
    // A failed try leaves the word in place, which lets ReadProgressJson go on to Number for the
    // same value.
    bool Null()
    {
        SkipSpace();
        // compare throws if at lies past the end, so the Reader's methods keep at no greater than
        // text.size(); at the end itself it just finds no match.
        if (text.compare(at, 4, "null") != 0)
            return false;
        at += 4;
        return true;
    }
    // Decodes up to the closing quote and returns the content without quotes. A raw control
    // character, an unknown escape or a missing end quote gives nullopt; bytes from 0x80 up are
    // copied unchanged.
    std::optional<std::string> String()
    {
        if (!Expect('"'))
            return std::nullopt;
        std::string out;
        while (at < text.size()) {
            const auto c = static_cast<unsigned char>(text[at++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at >= text.size())
                return std::nullopt;
            const char escape = text[at++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += escape;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::optional<unsigned> unit = Hex4();
                if (!unit)
                    return std::nullopt;
                unsigned point = *unit;
                if (point >= 0xd800 && point < 0xdc00) {
                    if (text.compare(at, 2, "\\u") != 0)
                        return std::nullopt;
                    at += 2;
                    const std::optional<unsigned> low = Hex4();
                    if (!low || *low < 0xdc00 || *low >= 0xe000)
                        return std::nullopt;
                    point = 0x10000 + ((point - 0xd800) << 10) + (*low - 0xdc00);
                } else if (point >= 0xdc00 && point < 0xe000)
                    return std::nullopt;
                AppendUtf8(out, point);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // A JSON number (no sign: progress holds none below 0), as text.
    std::optional<std::string> Number()
    {
        SkipSpace();
        const std::size_t begin = at;
        // A leading zero stands alone, as JSON demands: of "01" only "0" is taken, and the caller
        // then fails on the "1" where it expects a comma or a brace.
        if (at < text.size() && text[at] == '0')
            ++at;
        else if (!Digits())
            return std::nullopt;
        if (at < text.size() && text[at] == '.') {
            ++at;
            if (!Digits())
                return std::nullopt;
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                ++at;
            if (!Digits())
                return std::nullopt;
        }
        // Returned as written, so that Count can tell "1.0" from "1" before anything is converted.
        return text.substr(begin, at - begin);
    }

private:
    void SkipSpace()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool Digits()
    {
        const std::size_t begin = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at > begin;
    }
    // Takes exactly four digits, in either case; the length is checked first, so the loop cannot
    // run past the text.
    std::optional<unsigned> Hex4()
    {
        if (at + 4 > text.size())
            return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value;
    }
    // Expects a point that is no surrogate and at most 0x10ffff, which String ensures. For
    // example, 0xe9 becomes C3 A9.
    static void AppendUtf8(std::string& out, unsigned point)
    {
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xc0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3f));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xe0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (point & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (point & 0x3f));
        }
    }

    // A reference, not a copy: the text must outlive the Reader.
    const std::string& text;
    std::size_t at = 0;
};

std::optional<std::uint64_t> Count(const std::string& number)
{
    // Nineteen digits always fit in 64 bits (the limit, 18446744073709551615, has twenty), so
    // strtoull cannot overflow. A twenty-digit count is refused even when it would fit.
    if (number.find_first_of(".eE") != std::string::npos || number.size() > 19)
        return std::nullopt;
    return std::strtoull(number.c_str(), nullptr, 10);
}

// The reverse of the "_bytes" field in JsonNameFields, and as strict: lowercase digits in pairs.
// "e9" gives 14 * 16 + 9 = 233, one byte.
std::optional<std::string> FromHex(const std::string& hex)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        for (const char c : {hex[i], hex[i + 1]}) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

}  // namespace

std::optional<ProgressLine> ReadProgressJson(const std::string& text)
{
    Reader reader(text);
    ProgressLine line;
    // Held apart until the end because "input" and "input_bytes" may come in either order.
    std::optional<std::string> exactInput;
    std::set<std::string> seen;
    if (!reader.Expect('{'))
        return std::nullopt;
    do {
        const std::optional<std::string> key = reader.String();
        // insert reports a key already seen, so a repeated field fails instead of overwriting the
        // first.
        if (!key || !seen.insert(*key).second || !reader.Expect(':'))
            return std::nullopt;
        if (*key == "input" || *key == "input_bytes" || *key == "phase") {
            const std::optional<std::string> value = reader.String();
            if (!value)
                return std::nullopt;
            if (*key == "input")
                line.input = *value;
            else if (*key == "input_bytes") {
                exactInput = FromHex(*value);
                if (!exactInput)
                    return std::nullopt;
            } else if (*value == "copy" || *value == "verify")
                line.verifying = *value == "verify";
            else
                return std::nullopt;
        } else if (*key == "duration" && reader.Null()) {
            // Null has already consumed the word; the duration stays unset, yet the key counts as
            // seen.
            line.duration.reset();
        } else if (*key == "position" || *key == "duration") {
            const std::optional<std::string> value = reader.Number();
            if (!value)
                return std::nullopt;
            (*key == "position" ? line.position : line.duration.emplace()) = std::strtod(value->c_str(), nullptr);
        } else if (*key == "packets" || *key == "bytes") {
            const std::optional<std::string> value = reader.Number();
            const std::optional<std::uint64_t> count = value ? Count(*value) : std::nullopt;
            if (!count)
                return std::nullopt;
            (*key == "packets" ? line.packets : line.bytes) = *count;
        } else {
            // An unknown key fails the whole line, so a new field in ProgressJson must be added
            // here as well.
            return std::nullopt;
        }
    } while (reader.Expect(','));
    // After a comma the loop insists on another key, so "{}" and a trailing comma both fail there.
    // Only white space may follow the brace.
    if (!reader.Expect('}') || !reader.AtEnd())
        return std::nullopt;
    // "input_bytes" is not required, since only names that are not UTF-8 have it.
    for (const char* required : {"input", "phase", "position", "duration", "packets", "bytes"})
        if (seen.count(required) == 0)
            return std::nullopt;
    // The exact bytes win over "input", where stray bytes were replaced.
    if (exactInput)
        line.input = *exactInput;
    return line;
}

std::optional<std::string> ProgressLineOf(const std::string& text, const std::string& input)
{
    // Only the first line is read; without a newline, find answers npos and substr takes the whole
    // text.
    const std::optional<ProgressLine> line = ReadProgressJson(text.substr(0, text.find('\n')));
    // The decoded names are compared, so a name that is not UTF-8 matches by its exact bytes.
    if (!line || line->input != input)
        return std::nullopt;
    // Written afresh rather than passed on: the result has ProgressJson's field order, spacing and
    // closing newline, whatever the layout of text.
    return ProgressJson(*line);
}

}  // namespace Ombrix::Tools
