#!/usr/bin/env python3
"""Fails when an #include crosses a layer the wrong way (docs/ARCHITECTURE.md).

    check-includes.py ROOT          checks every C++ file under ROOT's source folders
    check-includes.py --self-test   shows that every rule fires on a file made to break it

Each broken rule is one line: FILE:LINE: the include, and the rule it breaks. Includes inside
conditionals count as well: a platform header behind #ifdef _WIN32 is still platform code.
"""

import os
import re
import sys
import tempfile

SOURCE_FOLDERS = ("host", "Proc", "tools", "tests", "bench", "fuzz")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

TOOL = "tools/lossless-remux/"

# Headers of an operating system rather than of the language or a portable library. <signal.h>
# and <csignal> are ISO C (SIGINT, SIGTERM, raise) and <intrin.h> is the compiler's, so none of
# them is listed.
PLATFORM_HEADER = re.compile(
    r"^(windows|winbase|winnt|winsock2|ws2tcpip|tlhelp32|psapi|dbghelp|shellapi|io|process|direct"
    r"|unistd|pthread|dlfcn|fcntl|spawn|poll|sched|termios|dirent|link|execinfo|malloc|syslog)\.h$"
    r"|^(sys|mach|linux|arpa|netinet)/")

# The host's stream side: what a layer that knows no streams may not name.
HOST_STREAM_HEADERS = {
    "host/IStream.h", "host/IEncoder.h", "host/IDataPacket.h", "host/DataPacket.h",
    "host/StreamVisitor.h", "host/FactoryRegistry.h", "host/PluginLoader.h",
}


def under(path, *folders):
    return any(path.startswith(folder.rstrip("/") + "/") for folder in folders)


def tool_part(path):
    """The tool's sub-folder a file belongs to ('main' for main.cpp), or None outside the tool."""
    if path is None or not path.startswith(TOOL):
        return None
    rest = path[len(TOOL):]
    return rest.split("/", 1)[0] if "/" in rest else "main"


# Tool files that include a platform header outside platform/ today, with what each uses. Moving
# the call behind platform/Platform.h empties this list.
TOOL_PLATFORM_KNOWN = {
    (TOOL + "report/Progress.cpp", "unistd.h"): "isatty, for the progress bar",
}


def project(target, *folders):
    return target is not None and under(target, *folders)


def system(target, pattern, name):
    return target is None and pattern.search(name) is not None


# (covers, breaks, why): covers(path) says whether the rule holds for a file; breaks(path, name,
# target) whether one of its includes breaks it, where name is the text between the brackets and
# target the project file it names (None for a header from outside the project).
RULES = [
    (lambda p: under(p, "host"),
     lambda p, n, t: project(t, "Proc", "tools", "tests", "bench", "fuzz"),
     "host/ is the host's side of the boundary: it includes nothing of Proc/, tools/ or the tests"),
    (lambda p: under(p, "Proc"),
     lambda p, n, t: project(t, "tools", "tests", "bench", "fuzz"),
     "Proc/ is the module: it includes nothing of the tool or the tests"),
    (lambda p: under(p, "Proc/Errors"),
     lambda p, n, t: project(t, "Proc/Wrappers", "Proc/StreamTemplates", "Proc/Codecs"),
     "Proc/Errors is the module's lowest layer: it includes no other part of Proc/"),
    (lambda p: under(p, "Proc/Wrappers"),
     lambda p, n, t: project(t, "Proc/StreamTemplates", "Proc/Codecs") or t in HOST_STREAM_HEADERS,
     "Proc/Wrappers knows no streams: nothing of the stream base, the encoder or the host's stream interfaces"),
    (lambda p: under(p, "Proc/StreamTemplates"),
     lambda p, n, t: project(t, "Proc/Codecs"),
     "Proc/StreamTemplates knows no concrete stream: the encoder supplies its hooks"),
    (lambda p: under(p, "Proc"),
     lambda p, n, t: t is None and n.startswith("libavformat/"),
     "the plug-in links libavcodec and libavutil only: nothing of Proc/ names libavformat "
     "(its owners are the host side's, host/FormatOwners.h)"),
    (lambda p: under(p, "Proc"),
     lambda p, n, t: system(t, PLATFORM_HEADER, n),
     "Proc/ makes no system call: platform code lives in host/src/Module*.cpp and the tool's platform/"),
    (lambda p: under(p, "host") and not re.match(r"host/src/Module[A-Za-z]*\.cpp$", p),
     lambda p, n, t: system(t, PLATFORM_HEADER, n),
     "the host's platform code lives in host/src/Module*.cpp alone"),
    (lambda p: under(p, "tools"),
     lambda p, n, t: project(t, "Proc/Codecs"),
     "the tool reaches the plug-in only as a host does (loader, Registrator, host interfaces): "
     "no header of Proc/Codecs"),
    (lambda p: under(p, "tools"),
     lambda p, n, t: project(t, "tests", "bench", "fuzz"),
     "the tool includes nothing of the tests, benchmarks or fuzz targets"),
    (lambda p: under(p, "tools") and tool_part(p) != "platform",
     lambda p, n, t: system(t, PLATFORM_HEADER, n) and (p, n) not in TOOL_PLATFORM_KNOWN,
     "the tool's platform code lives in " + TOOL + "platform/"),
    (lambda p: tool_part(p) not in (None, "main", "chain"),
     lambda p, n, t: tool_part(t) == "chain",
     "chain/ (the job) is started by main.cpp alone"),
    (lambda p: tool_part(p) not in (None, "main", "batch"),
     lambda p, n, t: tool_part(t) == "batch"
     and not (tool_part(p) == "platform" and t == TOOL + "batch/ChildProcess.h"),
     "batch/ is started by main.cpp alone (platform/ implements batch/ChildProcess.h)"),
    (lambda p: tool_part(p) not in (None, "main", "chain", "batch", "cli"),
     lambda p, n, t: tool_part(t) in ("cli", "main"),
     "the command line is read by main.cpp and handed to chain/ and batch/: the parts of the flow "
     "(reading, writing, verify, report, platform) know no options"),
    (lambda p: tool_part(p) == "report",
     lambda p, n, t: tool_part(t) not in (None, "report", "platform"),
     "report/ is the ground every part of the tool stands on: it includes nothing of the tool but report/ "
     "and the system's seam (platform/)"),
]


def sources(root):
    for folder in SOURCE_FOLDERS:
        for directory, subfolders, files in os.walk(os.path.join(root, folder)):
            subfolders[:] = sorted(d for d in subfolders if d not in ("corpus", "regressions"))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def resolve(root, name):
    """The project file an include names from the one include root, or None."""
    candidate = os.path.normpath(name).replace(os.sep, "/")
    return candidate if os.path.isfile(os.path.join(root, candidate)) else None


def check(root):
    broken = []
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                bracket, name = match.groups()
                target = resolve(root, name)
                if bracket == '"' and target is None:
                    broken.append(f'{path}:{number}: #include "{name}": names no file of the project '
                                  "(quoted includes name a path from the one include root)")
                    continue
                for covers, breaks, why in RULES:
                    if covers(path) and breaks(path, name, target):
                        shown = f'"{name}"' if bracket == '"' else f"<{name}>"
                        broken.append(f"{path}:{number}: #include {shown}: {why}")
    return broken


# One file per rule, each made to break it, and files that break none; the self-test passes when
# exactly the listed files are reported, each for the rule it was made to break.
SELF_TEST_FILES = {
    "host/IStream.h": "",
    "host/src/Bad.cpp": '#include "Proc/Errors/Exceptions.h"\n',
    "host/src/BadPlatform.cpp": "#include <unistd.h>\n",
    "host/src/ModulePosix.cpp": "#include <dlfcn.h>\n",
    "Proc/Errors/Exceptions.h": '#include "Proc/Wrappers/FfmpegOwners.h"\n',
    "Proc/Wrappers/FfmpegOwners.h": "#include <libavformat/avformat.h>\n",
    "Proc/Wrappers/Bad.h": '#include "host/IStream.h"\n',
    "Proc/StreamTemplates/Bad.h": '#include "Proc/Codecs/Enc/Enc.h"\n',
    "Proc/StreamTemplates/SpinWait.h": "#if defined(_MSC_VER)\n#include <intrin.h>\n#endif\n",
    "Proc/Codecs/Enc/Enc.h": "#ifdef _WIN32\n#  include <windows.h>\n#endif\n",
    "Proc/Codecs/Enc/Enc.cpp": '#include "tools/lossless-remux/cli/Options.h"\n#include <libavformat/avio.h>\n',
    TOOL + "main.cpp": '#include "tools/lossless-remux/chain/Remux.h"\n#include <csignal>\n',
    TOOL + "cli/Options.h": "",
    TOOL + "chain/Remux.h": '#include "tools/lossless-remux/cli/Options.h"\n',
    TOOL + "chain/Bad.cpp": '#include "Proc/Codecs/Enc/Enc.h"\n#include "tests/common/Kit.h"\n',
    TOOL + "batch/ChildProcess.h": "",
    TOOL + "platform/PlatformPosix.cpp": '#include "tools/lossless-remux/batch/ChildProcess.h"\n#include <spawn.h>\n',
    TOOL + "reading/Bad.cpp": '#include "tools/lossless-remux/chain/Remux.h"\n#include "tools/lossless-remux/cli/Options.h"\n'
                              "#include <pthread.h>\n",
    TOOL + "writing/Bad.cpp": '#include "tools/lossless-remux/batch/ChildProcess.h"\n#include "Missing.h"\n',
    TOOL + "report/Progress.cpp": "#include <unistd.h>\n",
    TOOL + "report/Report.h": '#include "tools/lossless-remux/report/Mismatch.h"\n'
                              '#include "tools/lossless-remux/verify/Verify.h"\n',
    TOOL + "report/Mismatch.h": "",
    TOOL + "verify/Verify.h": '#include "tools/lossless-remux/report/Mismatch.h"\n',
    TOOL + "report/Bad.cpp": '#include "tools/lossless-remux/writing/Package.h"\n',
    TOOL + "writing/Package.h": '#include "tools/lossless-remux/report/Report.h"\n',
    TOOL + "chain/Remux.cpp": '#include "tools/lossless-remux/chain/Remux.h"\n#include "Remux.h"\n',
    TOOL + "cli/Options.cpp": '#include "tools/lossless-remux/cli/Options.h"\n',
    "tests/common/Kit.h": '#include "Proc/Codecs/Enc/Enc.h"\n#include <windows.h>\n',
}
SELF_TEST_EXPECTED = [
    ("Proc/Codecs/Enc/Enc.cpp:1:", "includes nothing of the tool"),
    ("Proc/Codecs/Enc/Enc.cpp:2:", "libavcodec and libavutil only"),
    ("Proc/Codecs/Enc/Enc.h:2:", "makes no system call"),
    ("Proc/Errors/Exceptions.h:1:", "lowest layer"),
    ("Proc/Wrappers/FfmpegOwners.h:1:", "nothing of Proc/ names libavformat"),
    ("Proc/StreamTemplates/Bad.h:1:", "knows no concrete stream"),
    ("Proc/Wrappers/Bad.h:1:", "knows no streams"),
    ("host/src/Bad.cpp:1:", "host's side of the boundary"),
    ("host/src/BadPlatform.cpp:1:", "Module*.cpp alone"),
    (TOOL + "chain/Remux.cpp:2:", "names no file of the project"),
    (TOOL + "chain/Bad.cpp:1:", "no header of Proc/Codecs"),
    (TOOL + "chain/Bad.cpp:2:", "nothing of the tests"),
    (TOOL + "reading/Bad.cpp:1:", "started by main.cpp alone"),
    (TOOL + "reading/Bad.cpp:2:", "know no options"),
    (TOOL + "reading/Bad.cpp:3:", "platform code lives in"),
    (TOOL + "writing/Bad.cpp:1:", "batch/ is started by main.cpp alone"),
    (TOOL + "writing/Bad.cpp:2:", "names no file of the project"),
    (TOOL + "report/Report.h:2:", "nothing of the tool but report/"),
    (TOOL + "report/Bad.cpp:1:", "nothing of the tool but report/"),
]


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for path, text in SELF_TEST_FILES.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        broken = sorted(check(root))
    unexpected = [line for line in broken
                  if not any(line.startswith(where) and why in line for where, why in SELF_TEST_EXPECTED)]
    missed = [f"{where} ({why})" for where, why in SELF_TEST_EXPECTED
              if not any(line.startswith(where) and why in line for line in broken)]
    for line in unexpected:
        print("reported, though it breaks no rule:", line)
    for line in missed:
        print("not reported:", line)
    return 1 if unexpected or missed else 0


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    if len(arguments) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    broken = check(arguments[0])
    for line in broken:
        print(line)
    if broken:
        print(f"{len(broken)} include(s) cross a layer the wrong way; the layers: docs/ARCHITECTURE.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
