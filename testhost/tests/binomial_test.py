#!/usr/bin/env python3
"""zt_binomial's bounds against exact rational tails (fractions, math.comb) and a case
from the sign test's table; the command's output and exit codes."""
import os
import subprocess
import sys
import unittest
from fractions import Fraction
from math import comb

HERE = os.path.dirname(os.path.abspath(__file__))
HELPER = os.path.join(HERE, "..", "include", "zt_binomial.py")
sys.path.insert(0, os.path.dirname(HELPER))
import zt_binomial  # noqa: E402


def exact_tails(n, p):
    """P(X < k) and P(X > k) for every k, as exact fractions."""
    p = Fraction(p)
    pmf = [comb(n, k) * p ** k * (1 - p) ** (n - k) for k in range(n + 1)]
    below = [sum(pmf[:k]) for k in range(n + 1)]
    above = [sum(pmf[k + 1:]) for k in range(n + 1)]
    return below, above


class Bounds(unittest.TestCase):
    def test_tightest_bounds_within_alpha(self):
        # (trials, probability, alpha): loss rules of the cluster scripts, a fair coin,
        # a rare event and a certain one.
        for n, p, alpha in [(291, 0.05, 1e-6), (250, 0.05, 1e-6), (40, 0.05, 1e-6), (60, 0.5, 1e-6),
                            (120, 0.01, 1e-3), (7, 0.3, 0.1), (30, 0.0, 1e-6), (30, 1.0, 1e-6)]:
            with self.subTest(n=n, p=p, alpha=alpha):
                low, high = zt_binomial.bounds(n, p, alpha)
                below, above = exact_tails(n, Fraction(p).limit_denominator(10 ** 6))
                side = Fraction(alpha) / 2
                self.assertLessEqual(below[low], side)
                self.assertLessEqual(above[high], side)
                # one step tighter on either side would fail a correct system too often
                if low < n:
                    self.assertGreater(below[low + 1], side)
                if high > 0:
                    self.assertGreater(above[high - 1], side)

    def test_sign_test_table(self):
        # Ten fair coins at 5 %: 0, 1, 9 and 10 heads are rejected (11/1024 on each side).
        self.assertEqual(zt_binomial.bounds(10, 0.5, 0.05), (2, 8))

    def test_the_failed_run_of_the_soak(self):
        # 30 of 291 at 5 % (1.7e-4 above): rare, not a fault; 40 of 291 is one.
        self.assertTrue(zt_binomial.check(30, 291, 0.05)[0])
        self.assertFalse(zt_binomial.check(40, 291, 0.05)[0])
        self.assertFalse(zt_binomial.check(0, 291, 0.05)[0])


class Command(unittest.TestCase):
    def run_helper(self, *args):
        return subprocess.run([sys.executable, HELPER, *args], capture_output=True, text=True)

    def test_exit_codes_and_text(self):
        inside = self.run_helper("14", "291", "0.05")
        self.assertEqual(inside.returncode, 0, inside)
        self.assertIn("14 of 291", inside.stdout)
        self.assertIn("bounds 1 to 36", inside.stdout)
        outside = self.run_helper("37", "291", "0.05")
        self.assertEqual(outside.returncode, 1, outside)
        self.assertTrue(outside.stdout.startswith("OUTSIDE: 37 of 291"), outside.stdout)
        for bad in (["1"], ["5", "4", "0.1"], ["1", "10", "1.5"], ["x", "10", "0.1"]):
            with self.subTest(args=bad):
                self.assertEqual(self.run_helper(*bad).returncode, 2)


if __name__ == "__main__":
    unittest.main()
