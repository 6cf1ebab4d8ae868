#!/usr/bin/env python3
"""Writes a kernel image's length into its length word (offset 0x408,
big-endian), in place. With a second argument, writes that value instead."""
import struct
import sys

IMAGE_LENGTH_OFFSET = 0x408


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print("usage: patch-length.py IMAGE [LENGTH]", file=sys.stderr)
        return 1
    path = sys.argv[1]
    with open(path, "r+b") as f:
        data = f.read()
        if len(data) < IMAGE_LENGTH_OFFSET + 4:
            print(f"patch-length.py: error: {path}: too short", file=sys.stderr)
            return 1
        length = int(sys.argv[2], 0) if len(sys.argv) == 3 else len(data)
        f.seek(IMAGE_LENGTH_OFFSET)
        f.write(struct.pack(">I", length))
    return 0


if __name__ == "__main__":
    sys.exit(main())
