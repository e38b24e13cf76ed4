"""cmake/check_layers.py on small trees: each fault it must find, and what it must let pass."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "cmake"))
import check_layers  # noqa: E402

# Two rooms of an engine below a top layer: low stands on nothing, high on low.
LAYERS = ["e/low=", "e/high=e/low", "top=e/high"]

BASE = {
    "e/low/Path.h": "#pragma once\nbool IsDir(const wchar_t* p);\n",
    "e/low/Path.cpp": '#include "e/low/Path.h"\nbool IsDir(const wchar_t* p)\n{\n    return p;\n}\n',
    "e/high/Run.h": "#pragma once\nbool Run();\n",
    "e/high/Run.cpp": '#include "e/high/Run.h"\n#include "e/low/Path.h"\nbool Run()\n{\n    return IsDir(0);\n}\n',
    "top/Main.cpp": '#include "e/high/Run.h"\nint Main()\n{\n    return Run();\n}\n',
}

# (name, files changed or added, words a fault must hold; None: no fault at all)
CASES = [
    ("the base tree", {}, None),
    ("an include that points up", {"e/low/Path.cpp": '#include "e/low/Path.h"\n#include "e/high/Run.h"\n'},
     "e/low includes e/high/Run.h, which is not below it"),
    ("an include that points sideways",
     {"e/side/Side.h": "#pragma once\nint Side();\n", "e/high/Run.cpp": '#include "e/high/Run.h"\n#include "e/side/Side.h"\n'},
     "e/high includes e/side/Side.h, which is not below it"),
    ("a layer reached through the one below it counts as below",
     {"top/Main.cpp": '#include "e/low/Path.h"\nint Main()\n{\n    return IsDir(0);\n}\n'}, None),
    ("an include by a relative path", {"e/high/Run.cpp": '#include "e/high/Run.h"\n#include "../low/Path.h"\n'},
     'includes "../low/Path.h" by a relative path'),
    ("two files of one layer that use each other",
     {"e/high/Log.h": "#pragma once\nvoid Log();\n",
      "e/high/Log.cpp": '#include "e/high/Log.h"\n#include "e/high/Run.h"\nvoid Log()\n{\n    Run();\n}\n',
      "e/high/Run.cpp": '#include "e/high/Run.h"\n#include "e/high/Log.h"\nbool Run()\n{\n    Log();\n    return true;\n}\n'},
     "loop of files: e/high/Log.cpp -> e/high/Run.cpp"),
    ("a loop through a header implemented by a file of another stem",
     {"e/high/Tree.h": "#pragma once\nbool Plant();\n",
      "e/high/TreeRun.cpp": '#include "e/high/Tree.h"\n#include "e/high/Run.h"\nbool Plant()\n{\n    return Run();\n}\n',
      "e/high/Run.cpp": '#include "e/high/Run.h"\n#include "e/high/Tree.h"\nbool Run()\n{\n    return Plant();\n}\n'},
     "loop of files: e/high/Run.cpp -> e/high/TreeRun.cpp"),
    ("one class split over two files is no loop",
     {"e/high/Dlg.h": "#pragma once\nclass CDlg {\npublic:\n    void A();\n    void B();\n};\n",
      "e/high/Dlg.cpp": '#include "e/high/Dlg.h"\nvoid CDlg::A()\n{\n    B();\n}\n',
      "e/high/DlgMore.cpp": '#include "e/high/Dlg.h"\nvoid CDlg::B()\n{\n    A();\n}\n'}, None),
    ("nullptr in our code", {"e/low/Path.cpp": '#include "e/low/Path.h"\nbool IsDir(const wchar_t* p)\n{\n'
                                                '    return p != nullptr;\n}\n'}, "nullptr (our null is NULL)"),
    ("a member named name_", {"e/low/Path.h": "#pragma once\nclass Path {\n    int count_;\n};\n"},
     "a name ending in _ (our members are m_name): count_"),
    ("nullptr and name_ in comments and strings are words",
     {"e/low/Path.h": '#pragma once\n// nullptr, count_\nconst char* kNote = "nullptr or count_";\n'}, None),
    ("a name in a comment implements nothing",
     {"e/high/Run.cpp": '#include "e/high/Run.h"\n#include "e/low/Path.h"\n// IsDir(p) is asked first\nbool Run()\n'
                        '{\n    return IsDir(0);\n}\n',
      "e/low/Path.h": "#pragma once\n// Run() calls this\nbool IsDir(const wchar_t* p);\n"}, None),
]


class CheckLayersTest(unittest.TestCase):
    def test_table(self):
        for name, change, fault in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in {**BASE, **change}.items():
                    full = os.path.join(root, path)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w") as f:
                        f.write(text)
                args = ["--source", root, "--scan", "e", "--scan", "top"]
                for layer in LAYERS:
                    args += ["--layer", layer]
                out = []
                real_print = print
                try:
                    check_layers.print = lambda *a: out.append(" ".join(str(x) for x in a))
                    rc = check_layers.main(args)
                finally:
                    check_layers.print = real_print
                faults = [line for line in out if line.startswith("FAIL ")]
                if fault is None:
                    self.assertEqual((rc, faults), (0, []))
                else:
                    self.assertEqual(rc, 1, out)
                    self.assertTrue(any(fault in f for f in faults), faults)

    def test_undeclared_layer_below_is_refused(self):
        with self.assertRaises(SystemExit):
            check_layers.parse_layers(["a=b"])


if __name__ == "__main__":
    unittest.main()
