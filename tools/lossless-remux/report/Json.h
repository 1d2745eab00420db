#pragma once
// The pieces every JSON line of the tool shares: how a file name is written, and the envelope
// ({"schema", "input", "output"}) that opens each object on stdout (docs/report.schema.json).
//
// A name that is not UTF-8 (a Latin-1 "caf\xe9.wav") cannot go into JSON as it is: "input" then
// holds it with U+FFFD for each byte that is no part of UTF-8 (for people and for matching), and
// "input_bytes" its exact bytes, two lowercase hex digits each (for opening the file). A name that
// is UTF-8 has no "_bytes" field: the string is exact.

#include <string>
#include <vector>

namespace Ombrix::Tools {

// "KEY": "NAME" and, when name is not UTF-8, ", "KEY_bytes": "HEX"".
std::string JsonNameFields(const std::string& key, const std::string& name);

// {"schema": N, "input": ..., "output": ... (the object is left open for the caller's fields).
std::string JsonEnvelope(const std::string& input, const std::string& output);

// The line of a run that failed: the envelope and "error", the one line saying why.
std::string FailureJson(const std::string& input, const std::string& output, const std::string& error);
// The same for a run a stop request ended, with "stopped": the signal's name ("SIGTERM").
std::string StoppedJson(const std::string& input, const std::string& output, const std::string& error,
                        const std::string& signalName);

// "[A, B, ...]", each item as write answers it.
template <class T, class Write>
std::string JsonList(const std::vector<T>& items, Write write)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += write(items[i]);
    }
    return out + "]";
}

}  // namespace Ombrix::Tools
