#!/usr/bin/env python3
"""tools/check-layers over the daemons' own trees, copied into a scratch checkout with a
top CMakeLists.txt of its own (their libraries need the whole project): each daemon as
it is passes, and one include of a header of its highest layer that has one planted in
a file of its lowest layer fails, naming the file and the line. For tpsvd also a header planted
outside its layers' folders."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(ROOT, "tools", "check-layers")
DAEMONS = {"grsvd": "qgs/qgsd", "tpsvd": "qts/pam/server", "resmond": "diz/mcdaemon"}


def layers(top):
    """The daemon's layer folders, lowest first, as its CMakeLists.txt names them."""
    text = open(os.path.join(ROOT, top, "CMakeLists.txt")).read()
    m = re.search(r"^# Layers, lowest first:([^.]*)\.", text, re.M)
    return [f.strip() for group in re.sub(r"[#\n]", " ", m.group(1)).split(",") for f in group.split("|")]


def first(top, folders, endings):
    """The first file with one of the endings of a layer's own (not its tests'), from the
    first of the folders that has one: the folder and the file."""
    for folder in folders:
        for dp, dn, fn in sorted(os.walk(os.path.join(ROOT, top, folder))):
            dn[:] = sorted(d for d in dn if d not in ("tests", "fuzz", "bench"))
            for n in sorted(fn):
                if n.endswith(endings):
                    return folder, os.path.relpath(os.path.join(dp, n), ROOT)
    raise AssertionError(f"{top}: no {endings} file in its layers")


def run(plant):
    """check-layers over a checkout of the daemons' trees with plant (path: line to
    append; a new file when it does not exist) applied: its exit code and output."""
    with tempfile.TemporaryDirectory() as tmp:
        for top in DAEMONS.values():
            shutil.copytree(os.path.join(ROOT, top), os.path.join(tmp, top),
                            ignore=shutil.ignore_patterns("corpus", "__pycache__"))
        with open(os.path.join(tmp, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\nproject(t LANGUAGES C)\n")
        for path, line in plant.items():
            p = os.path.join(tmp, path)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "a") as f:
                f.write(line + "\n")
        os.makedirs(os.path.join(tmp, "tools"))
        shutil.copy(CHECK, os.path.join(tmp, "tools", "check-layers"))
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@t", "-C", tmp]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "-A"], check=True)
        r = subprocess.run([sys.executable, os.path.join(tmp, "tools", "check-layers")], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


class DaemonLayers(unittest.TestCase):
    def test_daemons_as_they_are_pass(self):
        rc, out = run({})
        self.assertEqual(rc, 0, out)
        for name, top in DAEMONS.items():
            self.assertIn(f"{name} ({top}): " + layers(top)[0], out)

    def test_upward_include_named(self):
        for name, top in DAEMONS.items():
            with self.subTest(name):
                order = layers(top)
                bottom, low = first(top, order, (".cpp", ".c"))
                above, header = first(top, order[::-1], (".h", ".hpp"))
                header = os.path.basename(header)
                lines = sum(1 for _ in open(os.path.join(ROOT, low), errors="replace"))
                rc, out = run({low: f"#include <{header}>"})
                self.assertEqual(rc, 1, out)
                self.assertIn(f"{low}:{lines + 1}: {bottom} includes {header} of {above}", out)
                self.assertNotIn("no link cycle", out)

    def test_tpsvd_header_outside_its_layers_named(self):
        rc, out = run({"qts/pam/server/include/tpsv_shared.h": "int tpsv_shared(void);"})
        self.assertEqual(rc, 1, out)
        self.assertIn("qts/pam/server/include/tpsv_shared.h: a header of tpsvd outside its layers' folders", out)


if __name__ == "__main__":
    unittest.main()
