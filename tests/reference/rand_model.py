#!/usr/bin/env python3
"""A model of vetra's generator and name hash, written from their
definitions in words, not from vetra/vetra_clock.cpp:

  * the state is one unsigned 32-bit word, 42 at program load; all
    arithmetic wraps modulo 2^32 and every shift is logical;
  * a step is a linear congruential one: next = state * 747796405 + 1729;
  * a state's output is PCG's RXS M XS permutation: shift = (s >> 28) + 4,
    w = (s >> shift) ^ s, w = w * 277803737, output = w ^ (w >> 22);
  * a draw returns the output of the state before its step;
  * seeding stores next(seed + 1729), never the seed itself;
  * a fill of memory takes one draw per 4 bytes or part of 4, each stored in
    the machine's byte order, the last one cut to what is left;
  * the bounded draw at_most(salt, max) has the threshold (0 - max) mod max,
    2^32 mod max, computed from max itself; max 0xFFFFFFFF takes one draw
    XOR salt; otherwise it draws x = draw XOR salt until x is at least the
    threshold (the salt applied before the comparison) and returns
    x mod (max + 1). For max 0 the threshold has no value; vetra's choice
    there is to return 0 without drawing;
  * int_range(min, max) swaps bounds given the wrong way round and returns
    min + at_most(0, max - min), wrapped to a 32-bit int;
  * a double is one draw divided by 2^32;
  * the name hash starts at 5381 and takes each byte c, read as a signed
    8-bit number, as h = (h << 5) + h + c.

It prints the values in the order and format tests/fixtures/internal_values.cpp
prints them. With --compare it runs that program and wants every line it
prints before its first concat( line to be the model's, one for one; with
--case it wants the same of the standard output a case file expects, in the
byte order the case names.

    rand_model.py [--byte-order little|big] [--compare INTERNAL_VALUES] [--case CASE_FILE]...
"""

import argparse
import os
import re
import subprocess
import sys

MASK = 0xFFFFFFFF
STEP_MULTIPLIER = 747796405  # 0x2C9277B5
STEP_INCREMENT = 1729  # 0x6C1
OUTPUT_MULTIPLIER = 277803737  # 0x108EF2D9


def u32(value):
    return value & MASK


def step(state):
    return u32(state * STEP_MULTIPLIER + STEP_INCREMENT)


def permute(state):
    shift = (state >> 28) + 4
    word = (state >> shift) ^ state
    word = u32(word * OUTPUT_MULTIPLIER)
    return word ^ (word >> 22)


def state_with_output(wanted):
    """The state whose output is wanted: each stage of the permutation undone."""
    word = wanted ^ (wanted >> 22)  # w ^ (w >> 22) keeps w's top 22 bits
    word = u32(word * pow(OUTPUT_MULTIPLIER, -1, MASK + 1))
    shift = (word >> 28) + 4  # s >> shift has its top 4 bits clear, so word's are s's
    state = word
    for _ in range(32 // shift + 1):
        state = word ^ (state >> shift)
    assert permute(state) == wanted
    return state


def seed_for_state(state):
    """The seed whose seeding stores state: next(seed + 1729) == state."""
    before = u32((state - STEP_INCREMENT) * pow(STEP_MULTIPLIER, -1, MASK + 1))
    seed = u32(before - 1729)
    assert step(u32(seed + 1729)) == state
    return seed


def threshold(bound):
    return u32(0 - bound) % bound


class Generator:
    def __init__(self, byte_order):
        self.state = 42
        self.byte_order = byte_order

    def seed(self, seed):
        self.state = step(u32(seed + 1729))

    def draw(self):
        old = self.state
        self.state = step(old)
        return permute(old)

    def memory(self, size):
        whole, tail = divmod(size, 4)
        data = b"".join(self.draw().to_bytes(4, self.byte_order) for _ in range(whole))
        if tail:
            data += self.draw().to_bytes(4, self.byte_order)[:tail]
        return data

    def at_most(self, salt, bound):
        if bound == 0:
            return 0
        if bound == MASK:
            return self.draw() ^ salt
        least = threshold(bound)
        while True:
            x = self.draw() ^ salt
            if x >= least:
                return x % (bound + 1)

    def int_range(self, low, high):
        if low > high:
            return self.int_range(high, low)
        value = u32(low + self.at_most(0, high - low))
        return value - (MASK + 1) if value > 0x7FFFFFFF else value

    def double(self):
        return self.draw() / 4294967296.0


def name_hash(data):
    h = 5381
    for byte in data:
        c = byte - 256 if byte >= 0x80 else byte
        h = u32((h << 5) + h + c)
    return h


def self_checks():
    """The values that the definitions state outright."""
    assert threshold(2) == 0 and threshold(9) == 4
    assert name_hash(b"abc") == 193485963 and name_hash(b"") == 5381 and name_hash(b"\xc3\xa9") == 5857809
    g = Generator("little")
    g.seed(0)
    assert g.draw() == permute(step(0 + 1729))  # the clock's seed for 0 ns


def model_lines(byte_order):
    g = Generator(byte_order)
    lines = [f"first draw unseeded = {g.draw()}"]
    g.seed(0)
    first, second, third = g.draw(), g.draw(), g.draw()
    lines.append(f"seed 0 draws = {first} {second} {third}")
    g.seed(0)
    g.draw()
    g.seed(0)
    lines.append(f"reseeded draw = {g.draw()} (first was {first})")
    g.seed(123456)
    lines.append(f"seed 123456 first = {g.draw()} output(next(123456 + 1729)) = {permute(step(123456 + 1729))}")

    bounded = [("0, 9", 0, 9), ("first ^ 1, 9", first ^ 1, 9), ("first, 2", first, 2),
               ("0x12345678, max", 0x12345678, MASK), ("77, 0", 77, 0)]
    for label, salt, bound in bounded:
        g.seed(0)
        value = g.at_most(salt, bound)
        lines.append(f"at_most({label}) = {value} then {g.draw()}")

    g.seed(5)
    a = g.int_range(-5, 5)
    g.seed(5)
    lines.append(f"int_range(-5, 5) = {a} int_range(5, -5) = {g.int_range(5, -5)}")
    g.seed(5)
    lines.append(f"int_range(INT_MIN, INT_MAX) = {g.int_range(-(1 << 31), (1 << 31) - 1)}")
    g.seed(5)
    same = g.int_range(7, 7)
    lines.append(f"int_range(7, 7) = {same} then {g.draw()}")

    g.seed(9)
    data = g.memory(6)
    lines.append("memory(6) = " + " ".join(f"{b:02x}" for b in data) + f" then {g.draw()}")
    g.seed(9)
    g.memory(0)
    lines.append(f"memory(0) then {g.draw()}")

    g.seed(0)
    lines.append(f"double = {g.double():.17g}")
    largest = seed_for_state(state_with_output(MASK))
    g.seed(largest)
    lines.append(f"double of the largest draw = {g.double():.17g}")
    lines.append(f"seed for the largest draw = {largest}")

    for text, shown in ((b"abc", "abc"), (b"", ""), (b"\xc3\xa9", "\\xc3\\xa9")):
        lines.append(f'hash("{shown}") = {name_hash(text)}')
    return lines


def differences(label, lines, printed):
    """How many of the lines before the first concat( differ from the model's."""
    end = next((i for i, line in enumerate(printed) if line.startswith("concat(")), len(printed))
    printed = printed[:end]
    failed = 0
    for i in range(max(len(lines), len(printed))):
        want = lines[i] if i < len(lines) else "(nothing)"
        got = printed[i] if i < len(printed) else "(nothing)"
        if want != got:
            failed += 1
            print(f"FAIL: {label}, line {i + 1}\n  model: {want}\n  there: {got}")
    print(f"{'ok' if not failed else 'FAIL'}: {label}: {len(printed)} lines before concat(, "
          f"{len(lines)} of the model's, {failed} differ")
    return failed


def program_lines(program):
    done = subprocess.run([program], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        print(f"FAIL: {program} exited with {done.returncode}\n{done.stderr}")
        return None
    return done.stdout.splitlines()


def case_lines(path):
    """A case file's byte order and the standard output it expects."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    order = re.search(r"^byte-order: (\w+)$", text, re.M)
    expected = text.split("\n--- stdout\n", 1)[1]
    expected = re.split(r"^--- ", expected, maxsplit=1, flags=re.M)[0]
    return (order.group(1) if order else sys.byteorder), expected.splitlines()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--byte-order", choices=("little", "big"), default=sys.byteorder)
    parser.add_argument("--compare", metavar="INTERNAL_VALUES")
    parser.add_argument("--case", action="append", default=[], metavar="CASE_FILE")
    args = parser.parse_args()
    self_checks()
    if not args.compare and not args.case:
        print("\n".join(model_lines(args.byte_order)))
        return 0
    failed = 0
    if args.compare:
        printed = program_lines(args.compare)
        failed += 1 if printed is None else differences(f"{args.compare} ({sys.byteorder}-endian)",
                                                        model_lines(sys.byteorder), printed)
    for path in args.case:
        order, expected = case_lines(path)
        failed += differences(f"{os.path.basename(path)} ({order}-endian)", model_lines(order), expected)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
