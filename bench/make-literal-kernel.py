#!/usr/bin/env python3
"""Makes the benchmark's third kernel: one that compresses about as densely as
a real router kernel with its root file system (30 % or so), so that the
per-byte costs of decoding are also measured where literals dominate.

  make-literal-kernel.py DENSE_KERNEL -o OUTPUT

It takes the dense kernel (shared libraries of MIPS code) and replaces every
ninth 4 KiB page after the first with bytes from a fixed linear congruential
generator: data that no encoder can shrink, standing for the compressed parts
that such images carry. The result is the same on every run.
"""
import argparse
import os

PAGE = 4096
EVERY = 9


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("dense")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    data = bytearray(open(args.dense, "rb").read())
    state = 0x2545F491
    for page in range(EVERY, len(data) // PAGE, EVERY):
        block = bytearray(PAGE)
        for i in range(PAGE):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            block[i] = state >> 24
        data[page * PAGE:(page + 1) * PAGE] = block
    with open(args.output + ".tmp", "wb") as f:
        f.write(data)
    os.replace(args.output + ".tmp", args.output)


if __name__ == "__main__":
    main()
