#!/usr/bin/env python3
"""Writes JSON answers of about the same size and very different shapes.

usage: answer_shapes.py DIR [MIB]

Writes DIR/<shape>.json for every shape below, each of about MIB MiB (default 64): arrays of
tiny scalars, of empty containers and of long strings, deep nesting (once at the reader's depth
limit of 10000, and 50 levels of objects or arrays over and over), many small objects, one object with very many members (and
one whose keys all hold an escape), and a top-level array. The listing shape comes from json_bench --generate.
"""

import os
import sys


def repeat(head, unit, tail, size, sep=","):
    count = max(1, (size - len(head) - len(tail)) // (len(unit) + len(sep)))
    return head + sep.join([unit] * count) + tail


def shapes(size):
    yield "scalars", repeat('{"items":[', "0", "]}", size)
    yield "empty", repeat('{"items":[', "[],{}", "]}", size)
    yield "strings", repeat('{"items":[', '"' + "x" * 1000 + '"', "]}", size)
    # Nesting at the depth limit once, with its bulk at the bottom (the document of a deep
    # value grows with the square of its depth), and nesting 50 deep over and over.
    yield "deep", repeat('{"a":' * 9998 + "[", '"' + "x" * (1 << 20) + '"', "]" + "}" * 9998, size)
    yield "nested", repeat('{"items":[', '{"a":' * 50 + "0" + "}" * 50, "]}", size)
    yield "nested_arrays", repeat('{"items":[', "[" * 50 + "0" + "]" * 50, "]}", size)
    yield "small_objects", repeat('{"items":[', '{"a":1}', "]}", size)
    members = (size - 2) // 17
    yield "members", "{" + ",".join('"k%011d":0' % i for i in range(members)) + "}"
    # The same with every key holding an escape, in an order the sort has to undo.
    escaped = (size - 2) // 22
    yield "escaped_keys", "{" + ",".join(
        '"k\\u00e9%010d":0' % (i * 7919 % escaped) for i in range(escaped)) + "}"
    yield "array", repeat("[", '{"id":"i-1","n":2}', "]", size)


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) << 20 if len(sys.argv) > 2 else 64 << 20
    for name, text in shapes(size):
        with open(os.path.join(out, name + ".json"), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
