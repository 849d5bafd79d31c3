#!/usr/bin/python3
"""Lists the #include edges that point up against the layer order.

  check_layers.py [SOURCE_ROOT]

The order and the allowed seams are those of the README's "## Layout"
section ("layer N: folders", "seam: from -> to"). A folder's code includes
headers of its own folder and of lower layers; a folder of the same or a
higher layer only through a seam. Folders outside the layers (tests/,
bench/) include anything. Prints each offending include as
"file:line: from -> to" and exits 1 when there is one.
"""
import pathlib
import re
import sys

LAYER = re.compile(r"^\s+layer (\d+): (.+)$")
SEAM = re.compile(r"^\s+seam: (\S+) -> (\S+)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layout(readme):
    layers, seams, inside = {}, set(), False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            inside = line.strip() == "## Layout"
            continue
        if not inside:
            continue
        if m := LAYER.match(line):
            for folder in m.group(2).split():
                layers[folder.rstrip("/")] = int(m.group(1))
        elif m := SEAM.match(line):
            seams.add((m.group(1).rstrip("/"), m.group(2).rstrip("/")))
    return layers, seams


def folder_of(path, layers):
    """The layer folder a root-relative path lies in ("platform/web"), or None."""
    parts = pathlib.PurePosixPath(path).parts
    for n in (2, 1):
        if len(parts) > n and "/".join(parts[:n]) in layers:
            return "/".join(parts[:n])
    return None


def up_edges(root, layers, seams):
    sources = sorted({path for folder in layers for path in (root / folder).rglob("*")})
    for source in sources:
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        relative = source.relative_to(root).as_posix()
        home = folder_of(relative, layers)
        if home is None:
            continue
        for number, line in enumerate(source.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or "/" not in m.group(1):
                continue
            target = folder_of(m.group(1), layers)
            first = m.group(1).split("/")[0]
            if target is None:
                # A header of a folder outside the layers (tests/): never from below.
                if (root / first).is_dir():
                    yield relative, number, home, first
                continue
            if target == home or (home, target) in seams:
                continue
            if layers[target] >= layers[home]:
                yield relative, number, home, target


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    layers, seams = read_layout(root / "README.md")
    if not layers:
        print("check_layers: no layers in the README's Layout section", file=sys.stderr)
        return 1
    found = 0
    for relative, number, home, target in up_edges(root, layers, seams):
        print(f"{relative}:{number}: {home} -> {target}")
        found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
