/*
 * Turns a JSON text into a tree of Json nodes by recursive descent, with lookups that throw when
 * the key or index is absent. ParseJson runs one Parser over the text: Value reads one value and
 * calls itself for array items and object members. The readers share one offset, which only moves
 * forward, so nothing is read twice after it is consumed. Errors are thrown, so a caller gets a
 * whole tree or an exception.
 */
#pragma once
// A small JSON reader for checking the tool's report: enough of RFC 8259 to reject a malformed
// report (unbalanced, trailing text, bad escapes) and to look values up.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Ombrix::Testing {

// One node for all six kinds: type says which field holds the value, and the others keep their
// defaults. Reading number from a string node therefore gives 0 without an error, so check type
// where the kind matters.
struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    // Kept in the order of the text; of two members with the same key, lookups find the first.
    std::vector<std::pair<std::string, Json>> members;

    bool Has(const std::string& key) const
    {
        for (const auto& member : members)
            if (member.first == key)
                return true;
        return false;
    }
    // The reference points into this node, so the root must outlive it.
    const Json& operator[](const std::string& key) const
    {
        for (const auto& member : members)
            if (member.first == key)
                return member.second;
        throw std::out_of_range("JSON: no member '" + key + "'");
    }
    // Throws std::out_of_range past the end, and on a node that is not an array, since its items
    // are empty.
    const Json& operator[](std::size_t index) const { return items.at(index); }
};

namespace JsonDetail {

class Parser {
public:
    explicit Parser(const std::string& text) : text(text) {}

    Json Document()
    {
        Json value = Value();
        Space();
        // Only whitespace may follow the value: "{} x" fails at offset 3.
        if (at != text.size())
            Fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at));
    }
    void Space()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r'))
            ++at;
    }
    // Skips whitespace first, so the offset can move even when the answer is false.
    bool Take(char c)
    {
        Space();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    void Expect(char c)
    {
        if (!Take(c))
            Fail(std::string("expected '") + c + "'");
    }
    // Does not skip whitespace; Value has done so and checked that text remains. Near the end
    // compare sees fewer characters and simply differs.
    bool Word(const char* word)
    {
        const std::string w(word);
        if (text.compare(at, w.size(), w) != 0)
            return false;
        at += w.size();
        return true;
    }
    std::string String()
    {
        Expect('"');
        std::string out;
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            // Where char is signed, a UTF-8 byte above 0x7F is negative and would pass for a
            // control character without the cast.
            if (static_cast<unsigned char>(c) < 0x20)
                Fail("control character in a string");
            if (c == '\\') {
                if (at >= text.size())
                    Fail("unfinished escape");
                c = text[at++];
                switch (c) {
                case '"':
                case '\\':
                case '/':
                    out += c;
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
                    if (at + 4 > text.size())
                        Fail("short \\u escape");
                    const unsigned code = std::stoul(text.substr(at, 4), nullptr, 16);
                    at += 4;
                    // Only the escapes the report writes (control characters) need decoding here.
                    out += static_cast<char>(code < 0x80 ? code : '?');
                    break;
                }
                default:
                    Fail("bad escape");
                }
            } else {
                out += c;
            }
        }
        if (at >= text.size())
            Fail("unfinished string");
        ++at;
        return out;
    }
    Json Value()
    {
        Space();
        if (at >= text.size())
            Fail("missing value");
        Json value;
        const char c = text[at];
        if (c == '{') {
            ++at;
            value.type = Json::Type::Object;
            // The empty object is settled before the loop, which demands a key each time; a
            // trailing comma therefore fails in String.
            if (!Take('}')) {
                do {
                    Space();
                    std::string key = String();
                    Expect(':');
                    value.members.emplace_back(std::move(key), Value());
                } while (Take(','));
                Expect('}');
            }
        } else if (c == '[') {
            ++at;
            value.type = Json::Type::Array;
            if (!Take(']')) {
                do
                    value.items.push_back(Value());
                while (Take(','));
                Expect(']');
            }
        } else if (c == '"') {
            value.type = Json::Type::String;
            value.text = String();
        } else if (Word("true") || Word("false")) {
            value.type = Json::Type::Bool;
            // The offset is just past the word: "true" ends in "ue", "false" in "se".
            value.boolean = text[at - 1] == 'e' && text[at - 2] == 'u';
        } else if (Word("null")) {
            value.type = Json::Type::Null;
        } else {
            // stod reads the longest number it can and counts its characters: for "12,3" used is
            // 2, and the comma is left to the caller.
            std::size_t used = 0;
            try {
                value.number = std::stod(text.substr(at), &used);
            } catch (const std::exception&) {
                Fail("bad value");
            }
            value.type = Json::Type::Number;
            at += used;
        }
        return value;
    }

    // A reference, not a copy: the text must outlive the parser.
    const std::string& text;
    std::size_t at = 0;
};

}  // namespace JsonDetail

// Parses text as one JSON value; throws std::runtime_error when it is not.
inline Json ParseJson(const std::string& text)
{
    return JsonDetail::Parser(text).Document();
}

}  // namespace Ombrix::Testing
