#!/usr/bin/env python3
"""check-boundaries.py BUILD_DIR

Asks the compiler, with each subsystem target's own compile command from
BUILD_DIR/compile_commands.json, which of the program's headers an include
there can find, and compares that with the edges the architecture allows
(ALLOWED below; docs/architecture.md draws them). A header of a subsystem the
target may not use must not be found at all, so including it fails the build.
It also checks that each folder's sources go into its own target, or into
rallyxon_app when they implement MainWindow's members, that no header outside
src/app includes the window's, and that no include climbs out of its folder
with "../".
"""

import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

SUBSYSTEMS = ["laser", "output", "game", "input", "controls", "update", "app"]

# Which other subsystems' headers each subsystem may include.
ALLOWED = {
    "laser": set(),
    "output": {"laser"},
    "game": {"laser"},
    "input": set(),
    "controls": set(),
    "update": set(),
    "app": set(SUBSYSTEMS) - {"app"},
}

# Generated headers and the subsystem that owns each.
GENERATED = {
    "ui_mainwindow.h": "app",
    "updateconfig.h": "update",
    "rallyxonversion.h": "update",
}

TARGET_OBJECT = re.compile(r"CMakeFiles/rallyxon_([a-z]+)\.dir/")
# Options that name the compiler's output or its dependency file.
WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
ALONE = {"-c", "-MD", "-MMD"}


def headers(root):
    owner = dict(GENERATED)
    for subsystem in SUBSYSTEMS:
        for name in sorted(os.listdir(os.path.join(root, "src", subsystem))):
            if name.endswith(".h"):
                if name in owner:
                    sys.exit(f"check-boundaries: {name} is in two subsystems; the check cannot tell them apart")
                owner[name] = subsystem
    return owner


def probe_command(entry):
    """The entry's compile command, preprocessing a probe instead of its file."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg in WITH_VALUE:
            skip = True
        elif arg in ALONE or arg == entry["file"]:
            pass
        else:
            kept.append(arg)
    return kept


def project_free(args, root, build):
    """The command without the include folders of this tree and its build."""
    inside = (os.path.realpath(root) + os.sep, os.path.realpath(build) + os.sep)
    kept = []
    skip = False
    for i, arg in enumerate(args):
        if skip:
            skip = False
            continue
        path = None
        if arg == "-I" and i + 1 < len(args):
            path, skip = args[i + 1], True
        elif arg.startswith("-I"):
            path = arg[2:]
        if path is not None and (os.path.realpath(path) + os.sep).startswith(inside):
            continue
        if skip:
            kept += [arg, args[i + 1]]
        else:
            kept.append(arg)
    return kept


def reachable(args, directory, probe, names):
    result = subprocess.run(args + ["-E", "-P", "-x", "c++", probe], cwd=directory,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"check-boundaries: the probe did not preprocess:\n{result.stderr}")
    found = set(re.findall(r'^rallyxon_reach "([^"]+)"', result.stdout, re.M))
    return found & set(names)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    root = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    owner = headers(root)
    faults = []
    print(f"{build}:")

    first = {}
    src = os.path.join(root, "src") + os.sep
    for entry in entries:
        match = TARGET_OBJECT.search(entry.get("output") or entry.get("command") or " ".join(entry["arguments"]))
        if not match or match.group(1) not in SUBSYSTEMS:
            continue
        target = match.group(1)
        first.setdefault(target, entry)
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(src):
            continue
        folder = path[len(src):].split(os.sep)[0]
        if folder == target:
            continue
        if target != "app":
            faults.append(f"{path} is compiled into rallyxon_{target}, not its folder's target")
        else:
            with open(path, encoding="utf-8") as f:
                if not re.search(r'^\s*#\s*include\s*"mainwindow\.h"', f.read(), re.M):
                    faults.append(f"{path} is compiled into rallyxon_app but implements no MainWindow member")

    for dirpath, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp")):
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        if re.match(r'\s*#\s*include\s*"\.\./', line):
                            faults.append(f"{path}:{number}: an include climbs out of its folder")
                        # Only the window's sources may see the window.
                        if (name.endswith(".h") and not path.startswith(os.path.join(src, "app") + os.sep)
                                and re.match(r'\s*#\s*include\s*"(ui_)?mainwindow\.h"', line)):
                            faults.append(f"{path}:{number}: a header outside src/app includes the window")

    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe.cpp")
        with open(probe, "w") as f:
            for name in owner:
                f.write(f'#if __has_include("{name}")\nrallyxon_reach "{name}"\n#endif\n')
        for target in SUBSYSTEMS:
            if target not in first:
                faults.append(f"no source of rallyxon_{target} in {build}/compile_commands.json")
                continue
            args = probe_command(first[target])
            directory = first[target]["directory"]
            clash = reachable(project_free(args, root, build), directory, probe, owner)
            if clash:
                faults.append(f"{', '.join(sorted(clash))}: found outside this tree too; rename to keep the check exact")
            allowed = ALLOWED[target] | {target}
            found = reachable(args, directory, probe, owner) - clash
            for name in sorted(owner):
                may = owner[name] in allowed
                if name in found and not may:
                    faults.append(f"rallyxon_{target} can include {name} of {owner[name]}, which it may not use")
                elif name not in found and may and name not in clash:
                    faults.append(f"rallyxon_{target} cannot include {name} of {owner[name]}, which it may use")
            print(f"  rallyxon_{target}: reaches {len(found)} headers, of "
                  f"{', '.join(s for s in SUBSYSTEMS if s in allowed)}")

    for fault in faults:
        print(f"check-boundaries: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
