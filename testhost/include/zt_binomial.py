#!/usr/bin/env python3
"""Bounds for a check on a random count, so that a correct system fails it by chance at
most once in a million runs. A count of independent events of one probability (packets
a rule drops at random, say) is binomial; the bounds leave out of [low, high] no more
than half of ALPHA on each side, summed from the exact probabilities (in logarithms, so
that thousands of trials neither overflow nor lose the tails).

As a command, for the cluster scripts:
    zt_binomial.py COUNT TRIALS P [ALPHA]
prints "COUNT of TRIALS (expected E, bounds LOW to HIGH at P, ALPHA)" and exits 0 when
COUNT lies within the bounds, 1 when not, 2 on bad arguments.
"""
import math
import sys

ALPHA = 1e-6


def _log_pmf(k, n, p):
    if p == 0.0:
        return 0.0 if k == 0 else -math.inf
    if p == 1.0:
        return 0.0 if k == n else -math.inf
    return (math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)
            + k * math.log(p) + (n - k) * math.log1p(-p))


def bounds(n, p, alpha=ALPHA):
    """The least LOW and greatest HIGH with P(X < LOW) <= alpha/2 and
    P(X > HIGH) <= alpha/2 for X binomial of N trials, probability P."""
    if n < 0 or not 0.0 <= p <= 1.0 or not 0.0 < alpha < 1.0:
        raise ValueError(f"no binomial of {n} trials at {p} (alpha {alpha})")
    pmf = [math.exp(_log_pmf(k, n, p)) for k in range(n + 1)]
    side = alpha / 2
    low, tail = 0, 0.0
    # Each tail is summed from its far end, where the terms are smallest.
    while low <= n and tail + pmf[low] <= side:
        tail += pmf[low]
        low += 1
    high, tail = n, 0.0
    while high >= 0 and tail + pmf[high] <= side:
        tail += pmf[high]
        high -= 1
    return low, high


def check(count, n, p, alpha=ALPHA):
    """(passed, text): whether COUNT of N lies within bounds(N, P, ALPHA), and a line
    with the counts and the bounds."""
    low, high = bounds(n, p, alpha)
    text = (f"{count} of {n} (expected {n * p:.1f}, bounds {low} to {high} at p = {p},"
            f" failing a correct system once in {1 / alpha:.0f} runs)")
    return low <= count <= high, text


def main(argv):
    try:
        count, n = int(argv[1]), int(argv[2])
        p = float(argv[3])
        alpha = float(argv[4]) if len(argv) > 4 else ALPHA
        if len(argv) > 5 or not 0 <= count <= n:
            raise ValueError
        passed, text = check(count, n, p, alpha)
    except (IndexError, ValueError):
        print("usage: zt_binomial.py COUNT TRIALS P [ALPHA]  (0 <= COUNT <= TRIALS, 0 <= P <= 1)",
              file=sys.stderr)
        return 2
    print(("within: " if passed else "OUTSIDE: ") + text)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
