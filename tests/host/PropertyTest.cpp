// Property trees: their text and JSON forms, statistics entries.

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "host/Property.h"

namespace Ombrix::Core {
namespace {

// Checks a tree of named nodes, each with ordered values and ordered children, and the two ways it
// is written out. SampleTree gives the text and the JSON test the same three-level tree, so both
// forms are held against the same data. Set and Add can be chained. A child is filled before it is
// moved into its parent, as the local variable is not to be used after that. JsonQuote is tested
// alone and then through the names, keys and values of a node.
Property SampleTree()
{
    Property root("chain");
    root.Set("streams", std::uint64_t{2});
    Property source("Source");
    source.Set("file", std::string("a b.wav"));
    root.Add(std::move(source));
    Property encoder("Encoder");
    encoder.Set("lossless", true).Set("delay", std::int64_t{-3});
    encoder.Add(MakeStatistics("packets", 7, 1));
    root.Add(std::move(encoder));
    return root;
}

TEST(Property, SetReplacesAValueInPlaceAndAddKeepsChildrenInOrder)
{
    Property node("n");
    // The third call changes the first value from a number to a text. It stays at index 0 and b at
    // index 1, so neither order nor size changes.
    node.Set("a", std::int64_t{1}).Set("b", std::int64_t{2}).Set("a", std::string("x"));
    ASSERT_EQ(node.GetValues().size(), 2u);
    EXPECT_EQ(node.GetValues()[0].first, "a");
    EXPECT_EQ(std::get<std::string>(node.GetValues()[0].second), "x");
    EXPECT_EQ(node.GetValues()[1].first, "b");

    node.Add(Property("first")).Add(Property("second")).Add(Property("third"));
    ASSERT_EQ(node.GetChildren().size(), 3u);
    EXPECT_EQ(node.GetChildren()[0].GetName(), "first");
    EXPECT_EQ(node.GetChildren()[2].GetName(), "third");
}

TEST(Property, TextIsOneIndentedLinePerNodeInTreeOrder)
{
    // Each level adds two spaces, so packets, two levels below the root, gets four. Texts are not
    // quoted here: the blank in the file name looks just like the blank between two values.
    EXPECT_EQ(SampleTree().ToText(), "chain: streams=2\n"
                                     "  Source: file=a b.wav\n"
                                     "  Encoder: lossless=true delay=-3\n"
                                     "    packets: value=7 count=1\n");
}

TEST(Property, TextKeepsOneLinePerNodeWhenTextsHoldLineBreaks)
{
    Property node("two\nlines");
    // Name, key and text value each hold a control character. Written raw, the line breaks would
    // turn one node into several lines.
    node.Set("k\t", std::string("a\nb"));
    EXPECT_EQ(node.ToText(), "two\\nlines: k\\t=a\\nb\n");
}

TEST(Property, JsonHoldsNameValuesAndChildrenInOrder)
{
    EXPECT_EQ(SampleTree().ToJson(), R"({"name": "chain", "values": {"streams": 2}, "children": [)"
                                     R"({"name": "Source", "values": {"file": "a b.wav"}, "children": []}, )"
                                     R"({"name": "Encoder", "values": {"lossless": true, "delay": -3}, "children": [)"
                                     R"({"name": "packets", "values": {"value": 7, "count": 1}, "children": []}]}]})");
}

TEST(Property, JsonWritesTheExtremesOfEveryValueType)
{
    Property node("");
    // The largest unsigned value does not fit a signed 64-bit number, and a double would round it,
    // so it has to be written from its own type.
    node.Set("min", std::numeric_limits<std::int64_t>::min())
        .Set("max", std::numeric_limits<std::uint64_t>::max())
        .Set("no", false)
        .Set("empty", std::string());
    EXPECT_EQ(node.ToJson(), R"({"name": "", "values": {"min": -9223372036854775808, )"
                             R"("max": 18446744073709551615, "no": false, "empty": ""}, "children": []})");
}

TEST(JsonQuote, EscapesWhatJsonRequires)
{
    struct Case {
        std::string text;
        std::string quoted;
    };
    // Texts with control bytes or a zero byte inside give their length, since a plain literal
    // would end at the zero: the row with 6 would keep only its first 3 characters.
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\path", R"("C:\\path")"},
        {"line\nnext\r\ttab", R"("line\nnext\r\ttab")"},
        {"\b\f", R"("\b\f")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("nul\0in", 6), R"("nul\u0000in")"},
        {"/ and \x7f stay", "\"/ and \x7f stay\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 passes through
        {"\xf0\x9f\x8e\xb5 \xe2\x82\xac", "\"\xf0\x9f\x8e\xb5 \xe2\x82\xac\""},
        // What is no UTF-8 becomes U+FFFD, as Python's and browsers' decoders replace it: the
        // literal stays valid UTF-8.
        {"caf\xe9.wav", R"("caf\ufffd.wav")"},
        {"\xc3", R"("\ufffd")"},  // a sequence cut short
        {"\xe2\x82"
         "x\xe2",
         R"("\ufffdx\ufffd")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // an overlong '/'
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
        {"\xff\"", R"("\ufffd\"")"},
    };
    for (const Case& c : cases) {
        // The start of a sequence that could have been valid is replaced as one: E2 82 before x
        // gives a single replacement. In ED A0 80 the second byte can never follow the first, so
        // each of the three bytes gets its own.
        EXPECT_EQ(JsonQuote(c.text), c.quoted);
        // Ties the two functions together: a row counts as bad UTF-8 when its expected literal
        // holds the replacement escape. A valid row that spells out those six characters would
        // break this check.
        EXPECT_EQ(IsUtf8(c.text), c.quoted.find("\\ufffd") == std::string::npos) << c.quoted;
    }
}

TEST(Property, JsonEscapesNamesKeysAndTextValues)
{
    Property node("a\"b");
    node.Set("k\\", std::string("v\n"));
    EXPECT_EQ(node.ToJson(), R"({"name": "a\"b", "values": {"k\\": "v\n"}, "children": []})");
}

TEST(MakeStatistics, NamesTheEntryAndKeepsValueAndCount)
{
    const Property entry = MakeStatistics("SomeStream::GetStatistic", -5, 42);
    EXPECT_EQ(entry.GetName(), "SomeStream::GetStatistic");
    ASSERT_EQ(entry.GetValues().size(), 2u);
    EXPECT_EQ(entry.GetValues()[0].first, "value");
    // std::get throws when the variant holds another type, so this also fixes the types: the value
    // is signed, the count below unsigned.
    EXPECT_EQ(std::get<std::int64_t>(entry.GetValues()[0].second), -5);
    EXPECT_EQ(entry.GetValues()[1].first, "count");
    EXPECT_EQ(std::get<std::uint64_t>(entry.GetValues()[1].second), 42u);
    EXPECT_TRUE(entry.GetChildren().empty());
}

}  // namespace
}  // namespace Ombrix::Core
