#pragma once
// A small tree of named values: what streams report as properties and statistics.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/Export.h"

namespace Ombrix::Core {

class OMBRIX_HOST_API Property {
public:
    using Value = std::variant<std::int64_t, std::uint64_t, bool, std::string>;

    explicit Property(std::string name = {});

    const std::string& GetName() const { return name; }
    const std::vector<std::pair<std::string, Value>>& GetValues() const { return values; }
    const std::vector<Property>& GetChildren() const { return children; }

    // Appends a value; a key may appear once per node, a second Set replaces the first.
    Property& Set(const std::string& key, Value value);
    // Appends the child after the existing ones and takes it over.
    Property& Add(Property&& child);

    // Indented text, one node per line: "name: key=value key=value".
    std::string ToText() const;
    // {"name": str, "values": {key: value, ...}, "children": [...]}
    std::string ToJson() const;

private:
    std::string name;
    std::vector<std::pair<std::string, Value>> values;
    std::vector<Property> children;
};

// A statistics entry: a node called name with the values "value" (the figure) and "count".
OMBRIX_HOST_API Property MakeStatistics(const std::string& name, std::int64_t value, unsigned count);

// JSON string literal of text, quotes included. The literal is always valid UTF-8: a byte of text
// that is no part of a well-formed UTF-8 sequence is written as U+FFFD, as Unicode's decoders
// replace it (the text is then lossy; IsUtf8 tells).
OMBRIX_HOST_API std::string JsonQuote(const std::string& text);
// True when text is well-formed UTF-8 (RFC 3629), so that JsonQuote keeps it exactly.
OMBRIX_HOST_API bool IsUtf8(const std::string& text);

}  // namespace Ombrix::Core
