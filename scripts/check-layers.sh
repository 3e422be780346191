#!/usr/bin/env bash
# Holds every source to the link graph: a file may include the headers of its own folder, of
# the targets its target links and of what those pass on as PUBLIC or INTERFACE, and nothing
# else. A folder is a layer, so an upward include (net/ including core/core.hpp) names a
# library the file's target does not link, and fails here with the file and the include.
#
#   scripts/check-layers.sh [BUILD]   BUILD: a configured build folder (default build/debug)
#
# The graph is CMake's own (cmake --graphviz), each source's target the one that compiles it
# (compile_commands.json); headers answer to the libraries of their folder, and a folder
# without a target of its own (header-only test support) to the nearest folder above it that
# has one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
if [[ ! -f $build/compile_commands.json ]]; then
  echo "check-layers: configure $build first (cmake --preset debug)" >&2
  exit 2
fi
graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT
(cd "$graph" && cmake --graphviz=deps.dot "$OLDPWD/$build" >/dev/null)

python3 - "$graph/deps.dot" "$build/compile_commands.json" <<'PY'
import json, os, re, subprocess, sys

dot_path, commands_path = sys.argv[1], sys.argv[2]
root = os.getcwd()
include_roots = ["src", "app", "tools"]

# The graph: node labels, and each target's links with their kind (solid: PUBLIC, dashed:
# INTERFACE, dotted: PRIVATE).
labels, shapes, links = {}, {}, {}
for line in open(dot_path):
    node = re.match(r'\s*"(node\d+)" \[ label = "([^"]+)", shape = (\w+)', line)
    if node:
        labels[node.group(1)], shapes[node.group(1)] = node.group(2), node.group(3)
        continue
    edge = re.match(r'\s*"(node\d+)" -> "(node\d+)"(?: \[ style = (\w+) \])?', line)
    if edge:
        links.setdefault(edge.group(1), []).append((edge.group(2), edge.group(3) or "solid"))
by_label = {label: node for node, label in labels.items()}

def passed_on(node, seen):
    for dep, style in links.get(node, []):
        if style != "dotted" and dep not in seen:
            seen.add(dep)
            passed_on(dep, seen)
    return seen

def usable(target):
    node = by_label[target]
    seen = {node}
    for dep, _ in links.get(node, []):
        seen.add(dep)
        passed_on(dep, seen)
    return {labels[n] for n in seen}

# Which target compiles each source, and which targets each folder holds.
target_of, targets_in = {}, {}
for entry in json.load(open(commands_path)):
    source = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    output = entry.get("output") or re.search(r"-o (\S+)", entry["command"]).group(1)
    found = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    if not found or source.startswith(".."):
        continue
    target_of[source] = found.group(1)
    targets_in.setdefault(os.path.dirname(source), set()).add(found.group(1))

# The targets a folder's headers answer to: its libraries, else whatever it builds. A folder
# that builds nothing (header-only test support) answers to everything of the nearest folder
# above it that does, its tests included.
def owners(folder):
    own = folder
    while own and own not in targets_in:
        own = os.path.dirname(own)
    if not own:
        return own, set()
    if own != folder:
        return own, targets_in[own]
    libraries = {t for t in targets_in[own] if shapes.get(by_label.get(t)) == "octagon"}
    return own, libraries or targets_in[own]

# The folder of an include, under one of the roots; the file itself may be one the build
# generates.
def resolve(include):
    for base in include_roots:
        folder = os.path.join(base, os.path.dirname(include))
        if os.path.isdir(folder):
            return folder
    return None

files = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "--", "*.cpp", "*.hpp"],
                       capture_output=True, text=True, check=True).stdout.split()
problems = []
for path in files:
    if not any(path.startswith(base + "/") for base in include_roots):
        continue
    folder = os.path.dirname(path)
    if path in target_of:
        mine = {target_of[path]}
    elif path.endswith(".hpp"):
        mine = owners(folder)[1]
    else:
        continue  # a source no target builds in this configuration (fuzz targets)
    if not mine:
        continue
    allowed = set().union(*(usable(t) for t in mine if t in by_label))
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        include = re.match(r'\s*#\s*include\s+"([^"]+/[^"]+)"', line)
        if not include:
            continue
        header_folder = resolve(include.group(1))
        if header_folder is None:
            problems.append(f"{path}:{number}: includes {include.group(1)}, from no folder here")
            continue
        their_folder, theirs = owners(header_folder)
        if their_folder == owners(folder)[0] or theirs & allowed:
            continue
        problems.append(f"{path}:{number}: includes {include.group(1)}, but {' and '.join(sorted(mine))}"
                        f" links none of {', '.join(sorted(theirs))}")
for problem in problems:
    print("check-layers:", problem)
if problems:
    sys.exit(1)
print(f"check-layers: {len(files)} files keep to the link graph")
PY
