#!/usr/bin/env python3
"""tools/check-layers over a small checkout of its own: it passes a layered one and names
each fault (a link cycle, also one made through another folder's target_link_libraries
line, a weak symbol, a lower layer's include of a higher one's header or of one of its
own rank in grsvd's, tpsvd's and resmond's trees, a layer without its folder, a header of
tpsvd outside its layers' folders)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "check-layers")

# A layered checkout: lo <- hi (libraries liblo, libhi in qgs/qgsd), an app above them.
BASE = {
    "CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(t LANGUAGES C)\n"
                      "add_subdirectory(qgs/qgsd)\nadd_subdirectory(other)\n",
    # tpsvd's tree: two folders of one rank below a third, headers in their include/.
    "qts/pam/server/CMakeLists.txt": "# Layers, lowest first: base | side,\n#   top.\n#   base/ the lowest\n",
    "qts/pam/server/base/base.c": "#include \"base.h\"\n",
    "qts/pam/server/base/include/base.h": "int base(void);\n",
    "qts/pam/server/side/side.c": "#include <side.h>\n",
    "qts/pam/server/side/include/side.h": "int side(void);\n",
    "qts/pam/server/top/top.c": "#include <base.h>\n#include <side.h>\n#include \"top_internal.h\"\n",
    "qts/pam/server/top/top_internal.h": "int top(void);\n",
    "qts/pam/server/tests/top_test.c": "#include <top_internal.h>\n",
    "qts/pam/server/msg/t.msg": "",
    # resmond's tree: its shared include/ is no layer's (only tpsvd allows none such).
    "diz/mcdaemon/CMakeLists.txt": "# Layers, lowest first: base, engine.\n",
    "diz/mcdaemon/include/resmond_shared.h": "int shared(void);\n",
    "diz/mcdaemon/base/resmond_base.c": "#include \"resmond_shared.h\"\n",
    "diz/mcdaemon/engine/resmond_engine.h": "int engine(void);\n",
    "diz/mcdaemon/engine/resmond_engine.c": "#include \"resmond_shared.h\"\n#include \"resmond_engine.h\"\n",
    "qgs/qgsd/CMakeLists.txt": "# Layers, lowest first: lo, hi.\n\nadd_subdirectory(lo)\nadd_subdirectory(hi)\n",
    "qgs/qgsd/lo/CMakeLists.txt": "add_library(liblo STATIC lo.c)\n",
    "qgs/qgsd/lo/lo.c": "#include \"lo.h\"\nint lo(void) { return 1; }\n",
    "qgs/qgsd/lo/lo.h": "int lo(void);\n",
    "qgs/qgsd/lo/tests/lo_test.c": "#include \"hi.h\"\n",  # a layer's tests may use those above
    "qgs/qgsd/hi/CMakeLists.txt": "add_library(libhi STATIC hi.c)\ntarget_link_libraries(libhi PUBLIC liblo)\n",
    "qgs/qgsd/hi/hi.c": "#include \"lo.h\"\n#include \"hi.h\"\nint hi(void) { return lo(); }\n",
    "qgs/qgsd/hi/hi.h": "int hi(void);\n",
    "other/CMakeLists.txt": "add_library(libother STATIC other.c)\ntarget_link_libraries(libother PUBLIC libhi)\n"
                            "add_executable(app app.c)\ntarget_link_libraries(app libother)\n",
    "other/other.c": "int other(void) { return 0; }\n",
    "other/app.c": "int main(void) { return 0; }\n",
}


def run_on(changes):
    """check-layers' exit code and output over BASE with changes (path: text, None removes)."""
    with tempfile.TemporaryDirectory() as tmp:
        files = dict(BASE)
        files.update(changes)
        for path, text in files.items():
            if text is None:
                continue
            p = os.path.join(tmp, path)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write(text)
        os.makedirs(os.path.join(tmp, "tools"))
        shutil.copy(CHECK, os.path.join(tmp, "tools", "check-layers"))
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@t", "-C", tmp]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "-A"], check=True)
        r = subprocess.run([sys.executable, os.path.join(tmp, "tools", "check-layers")],
                           capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


class CheckLayers(unittest.TestCase):
    def test_layered_checkout_passes(self):
        rc, out = run_on({})
        self.assertEqual(rc, 0, out)
        self.assertIn("no link cycle", out)
        self.assertIn("tpsvd (qts/pam/server): base | side, top", out)
        self.assertIn("resmond (diz/mcdaemon): base, engine", out)

    def test_each_fault_named(self):
        cases = [
            # A lower library linking back up: directly, and through a third library.
            ("lo links hi", {"qgs/qgsd/lo/CMakeLists.txt":
                             "add_library(liblo STATIC lo.c)\ntarget_link_libraries(liblo PUBLIC libhi)\n"},
             "a link cycle among libhi liblo"),
            ("lo links other", {"qgs/qgsd/lo/CMakeLists.txt":
                                "add_library(liblo STATIC lo.c)\ntarget_link_libraries(liblo PRIVATE libother)\n"},
             "a link cycle among libhi liblo libother"),
            # (the attribute's text split, so that a grep of this checkout finds none)
            ("weak", {"other/other.c": "__attribute__((" "weak)) int other(void) { return 0; }\n"},
             "a weak symbol: other/other.c:1:"),
            ("pragma weak", {"other/w.h": "#pragma weak other\n"}, "a weak symbol: other/w.h:1:"),
            ("lo includes hi", {"qgs/qgsd/lo/lo.c": "#include \"lo.h\"\n#include <hi.h>\nint lo(void) { return 1; }\n"},
             "qgs/qgsd/lo/lo.c:2: lo includes hi.h of hi"),
            ("no order", {"qgs/qgsd/CMakeLists.txt": "add_subdirectory(lo)\nadd_subdirectory(hi)\n"},
             "no \"# Layers, lowest first:\" comment"),
            # tpsvd: its lowest layer, and one of a rank, including a higher one or its
            # sibling; a layer named without a folder; a header outside the layers.
            ("tpsvd base includes top", {"qts/pam/server/base/base.c": "#include \"base.h\"\n#include \"top_internal.h\"\n"},
             "qts/pam/server/base/base.c:2: base includes top_internal.h of top"),
            ("tpsvd base includes its sibling", {"qts/pam/server/base/base.c": "#include <side.h>\n"},
             "qts/pam/server/base/base.c:1: base includes side.h of side"),
            ("tpsvd layer without folder", {"qts/pam/server/CMakeLists.txt": "# Layers, lowest first: base | side, mid, top.\n"},
             "tpsvd's layer mid has no folder"),
            ("tpsvd header outside", {"qts/pam/server/include/shared.h": "int shared(void);\n"},
             "qts/pam/server/include/shared.h: a header of tpsvd outside its layers' folders"),
            ("resmond base includes engine", {"diz/mcdaemon/base/resmond_base.c": "#include \"resmond_engine.h\"\n"},
             "diz/mcdaemon/base/resmond_base.c:1: base includes resmond_engine.h of engine"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                rc, out = run_on(changes)
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)
                self.assertNotIn("no link cycle", out)


if __name__ == "__main__":
    unittest.main()
