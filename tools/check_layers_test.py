#!/usr/bin/env python3
"""The layer check on small trees of its own: which includes it lets pass,
which it reports (with file and line)."""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files beside the script
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


HEADERS = {
    "base/types.h": "",
    "framework/runtime/array.h": "",
    "framework/text/wcs.h": "",
    "framework/object/node.h": "",
    "framework/context/context.h": "",
    "engine/player.h": "",
}


class CheckLayersTest(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**HEADERS, **files})
            return check_layers.check(root)[1]

    def test_includes_and_their_verdicts(self):
        cases = [
            # (file, include, expected fault or None)
            ("framework/text/a.cpp", "framework/runtime/array.h", None),
            ("framework/text/a.cpp", "framework/text/wcs.h", None),
            ("framework/context/a.cpp", "framework/object/node.h", None),
            ("framework/runtime/a.cpp", "base/types.h", None),
            ("framework/runtime/a.cpp", "framework/text/wcs.h",
             "framework/runtime/ includes framework/text/, which stands above it"),
            ("framework/object/a.h", "framework/context/context.h",
             "framework/object/ includes framework/context/, which stands above it"),
            ("framework/runtime/a.cpp", "engine/player.h", "framework/ includes engine/, which stands above it"),
            ("engine/a.cpp", "framework/context/context.h", None),
            ("framework/text/a.cpp", "framework/text/missing.h", "no such header"),
        ]
        for rel, target, fault in cases:
            with self.subTest(rel=rel, target=target):
                problems = self.run_check({rel: f'// first line\n#include "{target}"\n'})
                if fault is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertTrue(problems[0].startswith(f'{rel}:2: "{target}"'), problems[0])
                    self.assertIn(fault, problems[0])

    def test_the_tree_itself_passes(self):
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self.assertEqual(check_layers.check(root)[1], [])


if __name__ == "__main__":
    unittest.main()
