#!/usr/bin/env python3
"""Checks of the built Debian package that need no installation.

  check_package.py binaries DEB SOURCE_DIR BUILD_DIR
      every ELF file the package ships is stripped, hardened as Debian builds its own binaries
      (position-independent, full RELRO with bind-now, stack protector, fortified libc calls) and
      holds no path of the machine that built it.
  check_package.py lintian DEB
      lintian finds no error and no warning; the AppStream data, the desktop entry and the manual
      page the package ships pass their validators; every version of the change log has a release
      entry with notes in the AppStream data.
  check_package.py reproducible DEB SOURCE_DIR BUILD_DIR
      two more packagings of the same build give the same bytes as DEB.

Each failure names the file and what it lacks; the exit code is 1 when any check fails."""

import gzip
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

# glibc functions that have a checked form (__<name>_chk) under _FORTIFY_SOURCE.
FORTIFIABLE = {
    "memcpy", "memmove", "mempcpy", "memset", "stpcpy", "stpncpy", "strcat", "strcpy", "strncat", "strncpy",
    "sprintf", "snprintf", "vsprintf", "vsnprintf", "printf", "fprintf", "dprintf", "vprintf", "vfprintf",
    "vdprintf", "asprintf", "vasprintf", "read", "pread", "pread64", "recv", "recvfrom", "readlink",
    "readlinkat", "getcwd", "getwd", "realpath", "fgets", "fgets_unlocked", "fread", "fread_unlocked",
    "wcscpy", "wcsncpy", "wcscat", "wcsncat", "wmemcpy", "wmemmove", "wmemset", "swprintf", "poll", "ppoll",
    "gethostname", "getdomainname", "ttyname_r", "getlogin_r", "confstr", "getgroups", "mbstowcs", "wcstombs",
    "wcrtomb", "ptsname_r", "syslog", "vsyslog", "explicit_bzero", "longjmp", "fdelt",
}


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def extract(deb, into):
    r = run(["dpkg-deb", "-x", str(deb), str(into)])
    if r.returncode != 0:
        sys.exit(f"dpkg-deb cannot unpack {deb}: {r.stderr.strip()}")


def elf_files(root):
    for path in sorted(root.rglob("*")):
        if path.is_file() and not path.is_symlink():
            with path.open("rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def readelf(path, *options):
    r = run(["readelf", "-W", *options, str(path)])
    if r.returncode != 0:
        raise RuntimeError(f"readelf {' '.join(options)} {path}: {r.stderr.strip()}")
    return r.stdout


def binary_faults(path, forbidden_paths):
    """What one shipped ELF file lacks, as short phrases."""
    faults = []
    header = readelf(path, "-h")
    segments = readelf(path, "-l")
    sections = readelf(path, "-S")
    dynamic = readelf(path, "-d")
    symbols = readelf(path, "--dyn-syms")
    imports = set()
    for line in symbols.splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[6] == "UND":
            imports.add(fields[7].split("@")[0])

    is_program = "INTERP" in segments.split()
    if is_program:
        if not re.search(r"Type:\s+DYN\b", header):
            faults.append("PIE (ELF type is not DYN)")
        elif not re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic):
            faults.append("PIE (no PIE in FLAGS_1)")
    if "GNU_RELRO" not in segments:
        faults.append("RELRO (no GNU_RELRO segment)")
    if not (re.search(r"\(BIND_NOW\)", dynamic) or re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic)
            or re.search(r"\(FLAGS_1\).*\bNOW\b", dynamic)):
        faults.append("bind-now (no BIND_NOW, no NOW in FLAGS_1)")
    if "__stack_chk_fail" not in imports:
        faults.append("stack protector (no __stack_chk_fail)")
    checked = sorted(s for s in imports if re.fullmatch(r"__\w+_chk", s))
    plain = sorted(imports & FORTIFIABLE)
    if not checked and plain:
        faults.append(f"fortify (calls {', '.join(plain[:5])} but no __*_chk function)")
    if re.search(r"\]\s+\.symtab\s", sections):
        faults.append("stripping (has a .symtab)")
    debug = sorted(set(re.findall(r"\]\s+(\.z?debug_\w+)\s", sections)))
    if debug:
        faults.append(f"stripping (has {', '.join(debug)})")
    data = path.read_bytes()
    for p in forbidden_paths:
        if p.encode() in data:
            faults.append(f"no build paths (holds {p})")
    return faults


def check_binaries(deb, source_dir, build_dir):
    forbidden = sorted({str(Path(source_dir).resolve()), str(Path(build_dir).resolve())})
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        extract(deb, root)
        binaries = list(elf_files(root))
        if not binaries:
            failures.append(f"{deb} ships no ELF file")
        for path in binaries:
            name = "/" + str(path.relative_to(root))
            faults = binary_faults(path, forbidden)
            for fault in faults:
                failures.append(f"{name}: lacks {fault}")
            if not faults:
                print(f"ok {name}")
    return failures


def check_lintian(deb):
    failures = []
    r = run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", str(deb)])
    tags = [line for line in r.stdout.splitlines() if re.match(r"[EW]: ", line)]
    if r.returncode != 0 or tags:
        failures.append("lintian: " + ("; ".join(tags) or r.stdout.strip() + r.stderr.strip()))
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        extract(deb, root)
        metainfo = list(root.glob("usr/share/metainfo/*.metainfo.xml"))
        entries = list(root.glob("usr/share/applications/*.desktop"))
        pages = list(root.glob("usr/share/man/man1/*.1.gz"))
        for what, found in (("AppStream file", metainfo), ("desktop entry", entries), ("manual page", pages)):
            if len(found) != 1:
                failures.append(f"the package ships {len(found)} {what}s, not one")
        for path in metainfo:
            r = run(["appstreamcli", "validate", "--pedantic", "--no-net", "--explain", str(path)])
            if r.returncode != 0 or re.search(r"^[EWIP]: ", r.stdout, re.M):
                failures.append(f"appstreamcli on {path.name}: {r.stdout.strip()}")
        for path in metainfo:
            failures += release_faults(path, root / "usr/share/doc" / deb.name.split("_")[0] / "changelog.gz")
        for path in entries:
            r = run(["desktop-file-validate", str(path)])
            if r.returncode != 0 or r.stdout.strip():
                failures.append(f"desktop-file-validate on {path.name}: {r.stdout.strip()}")
        for path in pages:
            r = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", str(path)],
                    env=dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ=""))
            if r.returncode != 0 or r.stderr.strip():
                failures.append(f"man on {path.name}: {r.stderr.strip()}")
    return failures


def release_faults(metainfo, changelog):
    """The change log's versions against the AppStream data's release entries."""
    if not changelog.is_file():
        return [f"the package ships no change log at {changelog.name}"]
    text = gzip.decompress(changelog.read_bytes()).decode("utf-8")
    versions = re.findall(r"^\S+ \(([^)]+)\)", text, re.M)
    releases = {r.get("version"): r for r in ET.parse(metainfo).getroot().iter("release")}
    faults = []
    for version in versions:
        release = releases.get(version)
        if release is None:
            faults.append(f"{metainfo.name}: no release entry for version {version} of the change log")
            continue
        notes = release.find("description")
        languages = {p.get("{http://www.w3.org/XML/1998/namespace}lang") for p in notes.iter("p")} \
            if notes is not None else set()
        if not {None, "pt"} <= languages:
            faults.append(f"{metainfo.name}: release {version} lacks notes in English and Portuguese")
    return faults


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def check_reproducible(deb, source_dir, build_dir):
    first = sha256(deb)
    failures = []
    script = Path(source_dir) / "scripts" / "package.sh"
    for attempt in (1, 2):
        with tempfile.TemporaryDirectory() as tmp:
            r = run(["bash", str(script), str(build_dir)], cwd=tmp)
            if r.returncode != 0:
                return [f"packaging again failed: {r.stderr.strip()[-2000:]}"]
            again = Path(r.stdout.strip().splitlines()[-1])
            digest = sha256(again)
            print(f"packaging {attempt}: {digest} {again.name}")
            if digest != first:
                failures.append(f"packaging {attempt} differs from {deb} ({digest} against {first})")
    return failures


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("binaries", "lintian", "reproducible"):
        sys.exit(__doc__)
    mode, deb = sys.argv[1], Path(sys.argv[2])
    if not deb.is_file():
        sys.exit(f"no package at {deb}")
    print(f"{deb}: {deb.stat().st_size} bytes, sha256 {sha256(deb)}")
    if mode == "binaries":
        failures = check_binaries(deb, *sys.argv[3:5])
    elif mode == "lintian":
        failures = check_lintian(deb)
    else:
        failures = check_reproducible(deb, *sys.argv[3:5])
    for failure in failures:
        print(f"FAIL {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
