// Property trees and their text and JSON forms.

#include "host/Property.h"

#include <cstdio>

namespace Ombrix::Core {

namespace {

// A text with a line break or another control character would break the one-line-per-node
// form; such a text is written with JSON's escapes (without the quotes).
std::string OneLine(const std::string& text)
{
    for (const char c : text) {
        // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
        // negative, hence below 0x20, and escape harmless text.
        if (static_cast<unsigned char>(c) < 0x20) {
            // One control character puts the whole text through JsonQuote, so its quotes and
            // backslashes are escaped as well; a text without one keeps them raw. The substr is in
            // range because JsonQuote puts a quote at both ends even for empty text.
            const std::string quoted = JsonQuote(text);
            return quoted.substr(1, quoted.size() - 2);
        }
    }
    return text;
}

std::string ValueText(const Property::Value& value)
{
    // One exact overload per alternative keeps std::visit from converting, so a bool prints as
    // true or false and not as 1 or 0.
    struct {
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(std::uint64_t v) const { return std::to_string(v); }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(const std::string& v) const { return OneLine(v); }
    } visitor;
    return std::visit(visitor, value);
}

std::string ValueJson(const Property::Value& value)
{
    // Only strings need quoting: the number and bool texts from ValueText are valid JSON tokens as
    // they are.
    if (const std::string* text = std::get_if<std::string>(&value))
        return JsonQuote(*text);
    return ValueText(value);
}

// Writes the node before its children, two spaces deeper per level: a node a with x=1 and a child
// b gives "a: x=1", then "  b:" on the next line.
void AppendText(const Property& node, int depth, std::string& out)
{
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += OneLine(node.GetName());
    out += ':';
    for (const auto& [key, value] : node.GetValues()) {
        out += ' ';
        out += OneLine(key);
        out += '=';
        out += ValueText(value);
    }
    out += '\n';
    for (const Property& child : node.GetChildren())
        AppendText(child, depth + 1, out);
}

void AppendJson(const Property& node, std::string& out)
{
    out += "{\"name\": ";
    out += JsonQuote(node.GetName());
    out += ", \"values\": {";
    bool first = true;
    for (const auto& [key, value] : node.GetValues()) {
        if (!first)
            out += ", ";
        first = false;
        out += JsonQuote(key);
        out += ": ";
        out += ValueJson(value);
    }
    out += "}, \"children\": [";
    // The flag is reset because the children form a list of their own, whose first element takes
    // no comma either.
    first = true;
    for (const Property& child : node.GetChildren()) {
        if (!first)
            out += ", ";
        first = false;
        AppendJson(child, out);
    }
    out += "]}";
}

}  // namespace

Property::Property(std::string name) : name(std::move(name)) {}

// The linear search keeps keys unique. A key set again keeps its first position, though its value
// may change type, so both output forms list values in the order the keys were first set.
Property& Property::Set(const std::string& key, Value value)
{
    for (auto& entry : values) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return *this;
        }
    }
    values.emplace_back(key, std::move(value));
    return *this;
}

Property& Property::Add(Property&& child)
{
    children.push_back(std::move(child));
    return *this;
}

std::string Property::ToText() const
{
    std::string out;
    AppendText(*this, 0, out);
    return out;
}

std::string Property::ToJson() const
{
    std::string out;
    AppendJson(*this, out);
    return out;
}

Property MakeStatistics(const std::string& name, std::int64_t value, unsigned count)
{
    Property statistics(name);
    statistics.Set("value", value);
    // The cast selects the unsigned 64-bit alternative; a bare unsigned converts equally well to
    // several alternatives and would be ambiguous.
    statistics.Set("count", static_cast<std::uint64_t>(count));
    return statistics;
}

namespace {

// The UTF-8 sequence at text[at] (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF): its length when well-formed; else, with valid false, the bytes a decoder replaces by
// one U+FFFD (the "maximal subpart" of Unicode's chapter 3, as Python and browsers replace).
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};

// The length is at least 1 in every result, valid or not, so callers that step by it always
// advance. The position must lie inside the text.
Utf8Sequence Utf8SequenceAt(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0, a second byte below A0 would be an overlong form of something under U+0800;
        // after ED, one above 9F would give a surrogate, from U+D800 up.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 begins at U+10000, and F4 8F ends at U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The bounds test comes first, so a sequence cut off by the end of the text counts as
        // broken. For E2 82 41, the byte at i = 2 fails and the result is {2, false}: the 41 is
        // left to be read as a character of its own.
        const bool continues = at + i < text.size() &&
                               (i == 1 ? byte(at + i) >= low && byte(at + i) <= high : (byte(at + i) & 0xC0) == 0x80);
        if (!continues)
            return {i, false};
    }
    return {length, true};
}

}  // namespace

bool IsUtf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = Utf8SequenceAt(text, at);
        if (!sequence.valid)
            return false;
        at += sequence.length;
    }
    return true;
}

std::string JsonQuote(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const Utf8Sequence sequence = Utf8SequenceAt(text, at);
        if (!sequence.valid) {
            // No part of UTF-8 (a file name from a Latin-1 system): JSON holds text only, so it
            // becomes U+FFFD; a caller that needs the bytes writes them apart.
            out += "\\ufffd";
            at += sequence.length;
            continue;
        }
        if (sequence.length > 1) {
            out.append(text, at, sequence.length);
            at += sequence.length;
            continue;
        }
        ++at;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace Ombrix::Core
