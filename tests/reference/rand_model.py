#!/usr/bin/env python3
"""An independent model of vetra's generator and name hash, written from their
formulas, that prints the values the internals case expects (in the order and
format tests/fixtures/internal_values.cpp prints them).

    python3 tests/reference/rand_model.py
"""

M = 1 << 32


def next_state(s):
    return (s * 747796405 + 1729) % M


def output(s):
    shift = (s >> 28) + 4
    w = ((s >> shift) ^ s) % M
    w = (w * 277803737) % M
    return w ^ (w >> 22)


class Gen:
    def __init__(self, state=42):
        self.state = state

    def seed(self, seed):
        self.state = next_state((seed + 1729) % M)

    def draw(self):
        old = self.state
        self.state = next_state(old)
        return output(old)

    def at_most(self, salt, max_):
        if max_ == 0:
            return 0
        if max_ == M - 1:
            return self.draw() ^ salt
        threshold = (M - max_) % max_
        while True:
            x = self.draw() ^ salt
            if x >= threshold:
                return x % (max_ + 1)

    def int_range(self, lo, hi):
        if lo > hi:
            lo, hi = hi, lo
        v = (lo + self.at_most(0, hi - lo)) % M
        return v - M if v >= 1 << 31 else v


def str_hash(data):
    h = 5381
    for b in data:
        c = b if b < 0x80 else b - 256
        h = (h * 33 + c) % M
    return h


def seed_for_state(state):
    """The seed after which the generator holds `state`."""
    inverse = pow(747796405, -1, M)
    return ((state - 1729) * inverse - 1729) % M


def main():
    g = Gen()
    print(f"first draw unseeded = {g.draw()}")
    g.seed(0)
    print("seed 0 draws = " + " ".join(str(g.draw()) for _ in range(3)))
    g.seed(0)
    first = g.draw()
    g.draw()
    g.seed(0)
    print(f"reseeded draw = {g.draw()} (first was {first})")
    g.seed(123456)
    print(f"seed 123456 first = {g.draw()} output(next(123456 + 1729)) = {output(next_state(123456 + 1729))}")

    g.seed(0)
    v = g.at_most(0, 9)
    print(f"at_most(0, 9) = {v} then {g.draw()}")
    g.seed(0)
    salt = first ^ 1  # the first salted draw is 1, below the threshold 4
    v = g.at_most(salt, 9)
    print(f"at_most(first ^ 1, 9) = {v} then {g.draw()}")
    g.seed(0)
    v = g.at_most(first, 2)  # the first salted draw is 0, threshold 0 accepts it
    print(f"at_most(first, 2) = {v} then {g.draw()}")
    g.seed(0)
    v = g.at_most(0x12345678, M - 1)
    print(f"at_most(0x12345678, max) = {v} then {g.draw()}")
    g.seed(0)
    v = g.at_most(77, 0)
    print(f"at_most(77, 0) = {v} then {g.draw()}")

    g.seed(5)
    a = g.int_range(-5, 5)
    g.seed(5)
    b = g.int_range(5, -5)
    print(f"int_range(-5, 5) = {a} int_range(5, -5) = {b}")
    g.seed(5)
    print(f"int_range(INT_MIN, INT_MAX) = {g.int_range(-(1 << 31), (1 << 31) - 1)}")
    g.seed(5)
    print(f"int_range(7, 7) = {g.int_range(7, 7)} then {g.draw()}")

    g.seed(9)
    d1, d2 = g.draw(), g.draw()
    data = d1.to_bytes(4, "little") + d2.to_bytes(4, "little")[:2]
    print("memory(6) = " + " ".join(f"{x:02x}" for x in data) + f" then {g.draw()}")
    g.seed(9)
    print(f"memory(0) then {g.draw()}")

    g.seed(0)
    print(f"double = {g.draw() / 4294967296.0:.17g}")
    g.seed(seed_for_state(515875080))  # the state whose output is 0xFFFFFFFF
    print(f"double of the largest draw = {g.draw() / 4294967296.0:.17g}")
    print(f"seed for the largest draw = {seed_for_state(515875080)}")

    for text, shown in ((b"abc", "abc"), (b"", ""), (b"\xc3\xa9", "\\xc3\\xa9")):
        print(f'hash("{shown}") = {str_hash(text)}')


if __name__ == "__main__":
    main()
