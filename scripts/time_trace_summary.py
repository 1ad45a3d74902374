#!/usr/bin/env python3
"""Summarizes one unit's Clang time trace: where its compile time went.

Take a unit's command from build/compile_commands.json, put clang++-14 in place of the
compiler and append `-ftime-trace -ftime-trace-granularity=200`; the trace lands beside the
object file (`x.o` gives `x.json`). Then:

    scripts/time_trace_summary.py x.json

prints the compiler's phase totals, the headers that took longest to read (inclusive, so a
header counts again in the headers that include it), the costliest instantiations, and the
seconds spent building each std::variant's visit tables (nested instantiations counted at
every level, so the figures overlap; compare them before and after, not with the total).
"""

import collections
import json
import sys


def main(path: str, rows: int = 15) -> None:
    with open(path) as trace:
        events = [e for e in json.load(trace)["traceEvents"] if e.get("ph") == "X"]

    def detail(event):
        return event.get("args", {}).get("detail", "")

    def show(title, counter, width=150):
        print(f"--- {title}")
        for name, seconds in counter.most_common(rows):
            print(f"{seconds:7.2f}  {name[:width]}")

    totals = collections.Counter(
        {e["name"]: e["dur"] / 1e6 for e in events if e["name"].startswith("Total ")})
    show("phases (seconds)", totals)

    headers = collections.Counter()
    for e in events:
        if e["name"] == "Source":
            headers[detail(e)] += e["dur"] / 1e6
    show("headers read (inclusive)", headers)

    for kind in ("InstantiateClass", "InstantiateFunction"):
        counter = collections.Counter()
        for e in events:
            if e["name"] == kind:
                counter[detail(e)] += e["dur"] / 1e6
        show(kind, counter)

    tables = collections.Counter()
    for e in events:
        text = detail(e)
        if e["name"] == "InstantiateFunction" and "__gen_vtable_impl" in text:
            start = text.find("std::variant<")
            tables[text[start:start + 120]] += e["dur"] / 1e6
    show("variant visit tables", tables)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: time_trace_summary.py unit.json")
    main(sys.argv[1])
