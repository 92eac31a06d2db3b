#!/usr/bin/env python3
"""check-vocabulary over its fixture trees: the dirty tree fails with each
of its re-declarations, and only those; the clean tree passes."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "check-vocabulary")
FIXTURES = os.path.join(HERE, "vocabulary")


def check(tree):
    run = subprocess.run([sys.executable, SCRIPT, os.path.join(FIXTURES, tree)], capture_output=True, text=True)
    return run.returncode, run.stdout.splitlines()


class CheckVocabularyTest(unittest.TestCase):
    def test_a_tree_that_declares_the_vocabulary_again_fails_with_each_hit(self):
        code, hits = check("dirty")
        self.assertEqual(code, 1)
        expected = [
            ("a key under a longer name", "screen/escape.cpp:7: key kEsc defined again as kEscKey"),
            ("an arrow key", "screen/escape.cpp:8: key kLeft defined again as kArrowLeft"),
            ("a key spelt out", "screen/escape.cpp:8: key kPgUp defined again as kPageUp"),
            ("an enumerator", "screen/escape.cpp:9: key kEnter defined again as kEnterCode"),
            ("a flag bit", "shell/input.cpp:6: flag bit F8_NO_INPUT defined outside include/zan/flags.h"),
            ("a flag bit as a macro", "shell/input.cpp:7: flag bit F3_HOME_AS_CTRL defined outside include/zan/flags.h"),
            ("a bare flag bit", "shell/input.cpp:11: bare flag bit (a name from include/zan/flags.h)"),
            ("a message flag", "shell/messages.cpp:6: message flag MSG_TRACE defined outside include/zan/messages.h"),
            ("a message flag under a k-name",
             "shell/messages.cpp:7: message flag MSG_IMPORTANT defined again as kMsgImportant"),
            ("a list state bit",
             "shell/messages.cpp:8: list bit LS_ANSWERED defined outside host/screen/include/screen/list.h"),
            ("a list flag", "shell/messages.cpp:8: list bit LF_COMPLETE defined outside host/screen/include/screen/list.h"),
            ("a key in a test", "shell/tests/input_test.cpp:4: key kF9 defined again as kF9Key"),
        ]
        for name, hit in expected:
            with self.subTest(name):
                self.assertIn(hit, hits)
        self.assertEqual(len(hits), len(expected), "only those: the waived line, the text constant, the name built "
                         "from a header's names and the bare bit in a test are no hits\n" + "\n".join(hits))

    def test_a_tree_that_takes_its_names_from_the_headers_passes(self):
        code, hits = check("clean")
        self.assertEqual(hits, [])
        self.assertEqual(code, 0)

    def test_a_missing_tree_is_an_error_not_a_pass(self):
        code, _ = check("no such tree")
        self.assertEqual(code, 2)


if __name__ == "__main__":
    unittest.main()
