"""Selection, order, cut and length word of make-kernel.py, on a small tree."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-kernel.py")


def elf(data_encoding, machine, body):
    header = b"\x7fELF" + bytes([1, data_encoding, 1]) + bytes(9)
    header += struct.pack(">HH" if data_encoding == 2 else "<HH", 2, machine)
    return header + body


MIPS_BE = 2, 8


class MakeKernel(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.dir.name, "root")
        self.sample = bytes(0x400) + struct.pack(">III", 0x08018103, 0, 0) + b"SAMPLE"
        self.files = {
            "b/libz.so.1": elf(*MIPS_BE, b"zlib" * 8),
            "b/libcopy.so.2": elf(*MIPS_BE, b"zlib" * 8),  # same bytes as libz.so.1
            "a/libx.a": b"!<arch>\nmembers",
            "a/Zed.so": elf(*MIPS_BE, b"upper case sorts first"),
            "a/crt1.o": elf(*MIPS_BE, b"object"),
            "a/host-tool": elf(2, 0x3E, b"not mips"),
            "a/little.so": elf(1, 8, b"little-endian mips"),
            "a/notes.h": b"#define NOT_A_BINARY 1\n",
        }
        for name, data in self.files.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        os.symlink("../b/libz.so.1", os.path.join(self.root, "a/link.so"))
        self.sample_path = os.path.join(self.dir.name, "sample.bin")
        with open(self.sample_path, "wb") as f:
            f.write(self.sample)
        self.output = os.path.join(self.dir.name, "kernel.bin")

    def tearDown(self):
        self.dir.cleanup()

    def run_script(self, *args):
        return subprocess.run(
            [sys.executable, SCRIPT, "--sample", self.sample_path, "-o", self.output,
             "--root", self.root, *args],
            capture_output=True, text=True)

    def expected(self, names, length=None):
        image = bytearray(self.sample + b"".join(self.files[n] for n in names))
        if length is not None:
            image = image[:length]
        struct.pack_into(">I", image, 0x408, len(image))
        return bytes(image)

    def read_output(self):
        with open(self.output, "rb") as f:
            return f.read()

    def test_full_takes_mips_binaries_in_byte_order_and_cuts_to_length(self):
        names = ["a/Zed.so", "a/crt1.o", "a/libx.a", "b/libcopy.so.2", "b/libz.so.1"]
        whole = len(self.expected(names))
        for length in (whole, whole - 1, len(self.sample) + 3):
            with self.subTest(length=length):
                result = self.run_script("--length", str(length))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read_output(), self.expected(names, length))

    def test_dense_takes_each_distinct_shared_library_once(self):
        result = self.run_script("--input", "dense")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read_output(), self.expected(["a/Zed.so", "b/libcopy.so.2"]))

    def test_too_little_input_is_an_error_and_writes_nothing(self):
        names = ["a/Zed.so", "a/crt1.o", "a/libx.a", "b/libcopy.so.2", "b/libz.so.1"]
        result = self.run_script("--length", str(len(self.expected(names)) + 1))
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("make-kernel.py: error: "), result.stderr)
        self.assertFalse(os.path.exists(self.output))


if __name__ == "__main__":
    unittest.main()
