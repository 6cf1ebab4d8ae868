#!/usr/bin/env python3
"""Builds the reference kernel image from the sample kernel and real
big-endian MIPS binaries installed with the cross toolchain.

  make-kernel.py --sample SAMPLE -o OUTPUT [--input full|dense] [--length N]
                 [--root DIR ...]

The image is the sample kernel's bytes, then the chosen files one after the
other, cut to the length; the sample kernel's length word (offset 0x408,
big-endian) is set to the image's length, so its CRC line covers all of it.

  full   (default) every regular file under the roots that is a 32-bit
         big-endian MIPS ELF file or an ar archive, in sorted path order
         (byte order, as in the C locale), symbolic links skipped; cut to
         --length bytes (default 15,926,501, the size of a real kernel image);
         too little input is an error.
  dense  the shared libraries (.so, .so.N...) among those files, each
         distinct content once, in sorted path order: denser machine code
         for benchmarks; as long as they make it, at most --length bytes.

The output is the same byte for byte on every run with the same installed
files. It is written to a temporary name and renamed, and left alone when its
contents would not change.
"""
import argparse
import hashlib
import os
import re
import struct
import sys

IMAGE_LENGTH_OFFSET = 0x408
REFERENCE_LENGTH = 15_926_501
DEFAULT_ROOTS = ["/usr/mips-linux-gnu/lib", "/usr/lib/gcc-cross/mips-linux-gnu"]
SHARED_LIBRARY = re.compile(r"\.so(\.[0-9]+)*$")


class Error(Exception):
    pass


def is_mips_binary(path):
    with open(path, "rb") as f:
        head = f.read(20)
    if head.startswith(b"!<arch>\n"):
        return True
    # ELF, 32-bit class, big-endian data, e_machine 8 (MIPS).
    return (len(head) == 20 and head[:4] == b"\x7fELF" and head[4] == 1
            and head[5] == 2 and head[18:20] == b"\x00\x08")


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def candidate_files(roots):
    paths = []
    for root in roots:
        for directory, _, names in os.walk(root):
            for name in names:
                path = os.path.join(directory, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                paths.append(path)
    paths.sort(key=os.fsencode)
    return [p for p in paths if is_mips_binary(p)]


def chosen_files(roots, kind):
    files = candidate_files(roots)
    if kind == "full":
        return files
    seen = set()
    chosen = []
    for path in files:
        if not SHARED_LIBRARY.search(os.path.basename(path)) or not is_elf(path):
            continue
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).digest()
        if digest not in seen:
            seen.add(digest)
            chosen.append(path)
    return chosen


def build(sample, roots, kind, length):
    image = bytearray(sample)
    if len(image) < IMAGE_LENGTH_OFFSET + 4:
        raise Error("sample kernel is too short to hold its length word")
    if len(image) > length:
        raise Error(f"sample kernel is longer than {length} bytes")
    for path in chosen_files(roots, kind):
        if len(image) >= length:
            break
        with open(path, "rb") as f:
            image += f.read(length - len(image))
    if kind == "full" and len(image) < length:
        raise Error(f"only {len(image)} bytes of input, {length} needed")
    struct.pack_into(">I", image, IMAGE_LENGTH_OFFSET, len(image))
    return bytes(image)


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description="Builds the reference kernel image.")
    parser.add_argument("--sample", required=True, help="the sample kernel image")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--input", choices=["full", "dense"], default="full")
    parser.add_argument("--length", type=int, default=REFERENCE_LENGTH)
    parser.add_argument("--root", action="append", help="directory to take files from")
    args = parser.parse_args()
    try:
        with open(args.sample, "rb") as f:
            sample = f.read()
        image = build(sample, args.root or DEFAULT_ROOTS, args.input, args.length)
        write_if_changed(args.output, image)
    except (Error, OSError) as e:
        print(f"make-kernel.py: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
