"""Turns the runs of bench/requests/run (one TSV line per run) into one table: the
median of the rounds for each route, connection count and server, and the goals."""
import statistics
import sys
from collections import defaultdict

runs = defaultdict(list)
for line in open(sys.argv[1]):
    route, conns, server, rate, p99, cpu, errors = line.rstrip("\n").split("\t")
    runs[(route, int(conns), server)].append((float(rate), float(p99), float(cpu), int(errors)))

def median(key, i):
    return statistics.median(r[i] for r in runs[key])

servers = ["quorvi", "node", "bare"]
cases = sorted({(k[0], k[1]) for k in runs}, key=lambda c: (c[0] != "GET /", c[1]))
head = f"{'route':<16}{'conns':>6}  {'server':<8}{'req/s':>10}{'p99 ms':>9}{'CPU us/req':>12}{'errors':>8}  {'rate/node':>10}{'p99/bare':>9}{'CPU/node':>9}  goals"
print(head)
print("-" * len(head))
missed = 0
for route, conns in cases:
    node, bare = (route, conns, "node"), (route, conns, "bare")
    for s in servers:
        key = (route, conns, s)
        if key not in runs:
            continue
        rate, p99, cpu = median(key, 0), median(key, 1), median(key, 2)
        errors = max(r[3] for r in runs[key])
        line = f"{route:<16}{conns:>6}  {s:<8}{rate:>10.0f}{p99:>9.2f}{cpu:>12.1f}{errors:>8}"
        if s == "quorvi" and node in runs and bare in runs:
            rr = rate / median(node, 0)
            pr = p99 / median(bare, 1)
            cr = cpu / median(node, 2)
            ok = [rr >= 1, pr <= 2, cr <= 1, errors == 0]
            names = ["rate", "p99", "CPU", "errors"]
            verdict = "met" if all(ok) else "missed: " + ", ".join(n for n, g in zip(names, ok) if not g)
            missed += not all(ok)
            line += f"  {rr:>10.2f}{pr:>9.2f}{cr:>9.2f}  {verdict}"
        print(line)
print()
print("goals (program): req/s >= Node's, p99 <= 2x the bare server's, CPU per request <= Node's, 0 errors;"
      f" {len(cases) - missed} of {len(cases)} cases meet all four")
