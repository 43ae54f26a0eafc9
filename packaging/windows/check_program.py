#!/usr/bin/env python3
"""Checks a built tidemirror.exe from the build machine, without running it:
the executable format, that it needs no DLL beside the system's own, and its
version resource and manifest (read back with the resource compiler)."""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# System DLLs the program may import; anything else would have to be shipped
# beside it, and the package holds the program alone.
ALLOWED_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "advapi32.dll",
                "ntdll.dll", "ole32.dll"}
# The MinGW runtimes, which must be linked in statically.
MINGW_RUNTIME = re.compile(r"libstdc\+\+|libgcc|libwinpthread|pthread", re.I)

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def check_headers(headers, bits):
    magic = "(PE32+)" if bits == 64 else "(PE32)"
    problems = []
    if not re.search(r"^Magic\s+\S+\s+" + re.escape(magic) + "$", headers, re.M):
        problems.append(f"not a {magic} executable")
    if not re.search(r"^Subsystem\s+\S+\s+\(Windows CUI\)$", headers, re.M):
        problems.append("not a console program")
    dlls = [d.lower() for d in re.findall(r"^\s*DLL Name: (\S+)$", headers, re.M)]
    if not dlls:
        problems.append("no imports found in the objdump output")
    for dll in dlls:
        if MINGW_RUNTIME.search(dll):
            problems.append(f"imports the MinGW runtime {dll}")
        elif dll not in ALLOWED_DLLS:
            problems.append(f"imports {dll}, not one of the system DLLs allowed")
    return problems


def version_values(rc):
    block = re.search(r"^\S+ VERSIONINFO\n(.*?)^END$", rc, re.M | re.S)
    if not block:
        return None
    values = dict(re.findall(r'VALUE "(\w+)", "((?:[^"]|"")*)"', block.group(1)))
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        found = re.search(field + r" ([\d, ]+)\n", block.group(1))
        values[field] = found.group(1).replace(" ", "") if found else None
    return values


def check_version(rc, program, version):
    values = version_values(rc)
    if values is None:
        return ["no version resource"]
    parts = version.split(".")
    expected = {
        "FILEVERSION": ",".join(parts),
        "PRODUCTVERSION": ",".join(parts[:2] + ["0", "0"]),
        "FileVersion": version,
        "ProductVersion": ".".join(parts[:2]),
        "ProductName": "Tidemirror",
        "InternalName": "Tidemirror",
        "OriginalFilename": os.path.basename(program),
    }
    problems = [f"{key} is {values.get(key)!r}, not {want!r}" for key, want in expected.items()
                if values.get(key) != want]
    company, legal = values.get("CompanyName", ""), values.get("LegalCopyright", "")
    if not company or company not in legal:
        problems.append(f"company {company!r} and copyright {legal!r} do not agree")
    return problems


def manifest_text(rc):
    block = re.search(r"^1 24 .*?\nBEGIN\n(.*?)^END$", rc, re.M | re.S)
    if not block:
        return None
    pieces = re.findall(r'^\s*"((?:[^"]|"")*)"$', block.group(1), re.M)
    return "".join(p.replace('""', '"').replace("\\n", "\n").replace("\\t", "\t") for p in pieces)


def check_manifest(rc, version):
    text = manifest_text(rc)
    if text is None:
        return ["no manifest resource"]
    try:
        root = ET.fromstring(text.encode("utf-8"))
    except ET.ParseError as e:
        return [f"the manifest is not well-formed XML: {e}"]
    elements = list(root.iter())
    def named(tag):
        return [e for e in elements if e.tag.rsplit("}", 1)[-1] == tag]
    problems = []
    if [e.get("version") for e in named("assemblyIdentity")][:1] != [version]:
        problems.append("the manifest's own version is not the program's")
    if [e.get("level") for e in named("requestedExecutionLevel")] != ["asInvoker"]:
        problems.append("the execution level is not asInvoker")
    if not any(e.get("name") == "Microsoft.Windows.Common-Controls" and e.get("version") == "6.0.0.0"
               for e in named("assemblyIdentity")):
        problems.append("no dependency on the common controls 6.0.0.0")
    missing = SUPPORTED_OS - {e.get("Id") for e in named("supportedOS")}
    if missing:
        problems.append(f"supported systems missing: {sorted(missing)}")
    # The display rules rest on the ANSI and console code pages.
    if named("activeCodePage"):
        problems.append("the manifest sets an active code page")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--windres", required=True)
    parser.add_argument("--bits", type=int, choices=(32, 64), required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    problems = check_headers(run(args.objdump, "-p", args.program), args.bits)
    read = subprocess.run([args.windres, "--input-format=coff", "-i", args.program, "-O", "rc"],
                          capture_output=True, text=True)
    if read.returncode != 0:
        problems.append(f"its resources cannot be read: {read.stderr.strip()}")
    else:
        problems += check_version(read.stdout, args.program, args.version) + check_manifest(read.stdout, args.version)
    for problem in problems:
        print(f"{args.program}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
