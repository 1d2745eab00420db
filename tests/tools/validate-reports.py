#!/usr/bin/env python3
"""Validates every JSON line the tool printed during the test run against docs/report.schema.json
and docs/progress.schema.json.

    validate-reports.py REPORT_SCHEMA PROGRESS_SCHEMA DIR

DIR holds NAME.out (the tool's stdout) and NAME.err (its stderr) of every run that printed a JSON
line. Lines on stdout that start with '{' must be reports (or batch lines); those on stderr must be
progress lines, each valid against its schema on its own, its position never past its duration,
and no line printed twice in a row. Each such line must be valid UTF-8 and strict JSON (what any parser takes), whatever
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


def progress_faults(instance, previous):
    """What the schema cannot say of a progress line: position within duration, printed once."""
    faults = []
    if not isinstance(instance, dict):
        return faults
    position, duration = instance.get("position"), instance.get("duration")
    if isinstance(position, (int, float)) and isinstance(duration, (int, float)) and position > duration:
        faults.append(f"position {position} is past duration {duration}")
    if instance == previous:
        faults.append("the line before is the same: printed twice")
    return faults


def main():
    schemas = {".out": json.loads(pathlib.Path(sys.argv[1]).read_text()),
               ".err": json.loads(pathlib.Path(sys.argv[2]).read_text())}
    folder = pathlib.Path(sys.argv[3])
    validators = {}
    for suffix, schema in schemas.items():
        jsonschema.Draft7Validator.check_schema(schema)
        validators[suffix] = jsonschema.Draft7Validator(closed(schema))

    checked = {".out": 0, ".err": 0}
    failures = []
    for path in sorted(folder.glob("*.out")) + sorted(folder.glob("*.err")):
        previous = None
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
            if path.suffix == ".err":
                failures.extend(f"{where}: {fault}" for fault in progress_faults(instance, previous))
                previous = instance
    for failure in failures[:50]:
        print(failure, file=sys.stderr)
    print(f"{checked['.out']} report lines and {checked['.err']} progress lines checked, {len(failures)} failures")
    if checked[".out"] == 0:
        print("no reports were collected: the tool's tests did not run first", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
