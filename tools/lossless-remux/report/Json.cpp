// The shared pieces of the tool's JSON lines.

#include "tools/lossless-remux/report/Json.h"

#include "host/Property.h"
#include "tools/lossless-remux/report/Report.h"

namespace Ombrix::Tools {

// Builds the opening of the tool's JSON objects as text. JsonEnvelope writes the schema number and
// both file names through JsonNameFields and leaves the brace open; FailureJson and StoppedJson
// append their fields and close it. Whoever adds a field must therefore start it with a comma.
std::string JsonNameFields(const std::string& key, const std::string& name)
{
    std::string out = Core::JsonQuote(key) + ": " + Core::JsonQuote(name);
    if (Core::IsUtf8(name))
        return out;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(name.size() * 2);
    for (const char c : name) {
        // As a plain char, a byte like 0xe9 can be negative, and the shift would then index before
        // digits; unsigned, it gives "e9".
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return out + ", " + Core::JsonQuote(key + "_bytes") + ": \"" + hex + "\"";
}

std::string JsonEnvelope(const std::string& input, const std::string& output)
{
    return "{\"schema\": " + std::to_string(REPORT_SCHEMA_VERSION) + ", " + JsonNameFields("input", input) + ", " +
           JsonNameFields("output", output);
}

std::string FailureJson(const std::string& input, const std::string& output, const std::string& error)
{
    return JsonEnvelope(input, output) + ", \"error\": " + Core::JsonQuote(error) + "}";
}

std::string StoppedJson(const std::string& input, const std::string& output, const std::string& error,
                        const std::string& signalName)
{
    return JsonEnvelope(input, output) + ", \"error\": " + Core::JsonQuote(error) +
           ", \"stopped\": " + Core::JsonQuote(signalName) + "}";
}

}  // namespace Ombrix::Tools
