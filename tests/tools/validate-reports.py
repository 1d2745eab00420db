#!/usr/bin/env python3
"""Validates every JSON line the tool printed during the test run against docs/report.schema.json.

    validate-reports.py SCHEMA DIR

DIR holds NAME.out (the tool's stdout) and NAME.err (its stderr) of every run that printed a JSON
line. Lines on stdout that start with '{' must be reports (or batch lines); those on stderr must be
progress lines. Each such line must be valid UTF-8 and strict JSON (what any parser takes), whatever
bytes the file names held. Beyond the schema itself, every field a report holds must be described in
it: the schema lets readers ignore fields they do not know, but a field the tool prints and the
schema does not name is undocumented. A name given as exact bytes ("input_bytes") must decode to the
string beside it.
"""
import copy
import json
import pathlib
import sys

import jsonschema


def closed(schema):
    """The schema with every object that lists its properties closed to others."""
    schema = copy.deepcopy(schema)

    def walk(node):
        if isinstance(node, dict):
            if "properties" in node and "additionalProperties" not in node:
                node["additionalProperties"] = False
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)

    walk(schema)
    return schema


def reject_constant(name):
    raise ValueError(f"{name} is no JSON")


def byte_names_match(instance):
    """The fields KEY_bytes whose bytes do not decode (lossily) to KEY's string."""
    wrong = []
    for key, value in instance.items():
        if key.endswith("_bytes") and isinstance(value, str):
            name = key[: -len("_bytes")]
            try:
                decoded = bytes.fromhex(value).decode("utf-8", errors="replace")
            except ValueError:
                continue  # the schema's pattern reports it
            if instance.get(name) != decoded:
                wrong.append(f"{key}: decodes to {decoded!r}, not {instance.get(name)!r}")
            if bytes.fromhex(value).decode("utf-8", errors="replace").encode() == bytes.fromhex(value):
                wrong.append(f"{key}: the name is UTF-8, the field is not needed")
    return wrong


def main():
    schema = json.loads(pathlib.Path(sys.argv[1]).read_text())
    folder = pathlib.Path(sys.argv[2])
    jsonschema.Draft7Validator.check_schema(schema)
    documented = closed(schema)
    progress = dict(documented, oneOf=None)
    del progress["oneOf"]
    progress["$ref"] = "#/definitions/progress"
    validators = {".out": jsonschema.Draft7Validator(documented), ".err": jsonschema.Draft7Validator(progress)}

    checked = {".out": 0, ".err": 0}
    failures = []
    for path in sorted(folder.glob("*.out")) + sorted(folder.glob("*.err")):
        for number, raw in enumerate(path.read_bytes().splitlines(), 1):
            if not raw.startswith(b"{"):
                continue
            where = f"{path.name}:{number}"
            try:
                line = raw.decode("utf-8")
                instance = json.loads(line, parse_constant=reject_constant)
            except (UnicodeDecodeError, ValueError) as error:
                failures.append(f"{where}: no JSON: {error}")
                continue
            checked[path.suffix] += 1
            for error in validators[path.suffix].iter_errors(instance):
                failures.append(f"{where}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
            if isinstance(instance, dict):
                failures.extend(f"{where}: {wrong}" for wrong in byte_names_match(instance))
    for failure in failures[:50]:
        print(failure, file=sys.stderr)
    print(f"{checked['.out']} report lines and {checked['.err']} progress lines checked, {len(failures)} failures")
    if checked[".out"] == 0:
        print("no reports were collected: the tool's tests did not run first", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
