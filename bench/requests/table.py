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

# Goals for the state route: a rate at or above both the floor's and Node's, CPU per
# request at or below Node's, p99 at most twice the floor's, no errors, and at 64
# connections at least half the rate of the bare keep-alive server. The page keeps
# its earlier goals (Node's rate and CPU, twice the keep-alive server's p99).
servers = ["quorvi", "node", "floor", "bare"]
cases = sorted({(k[0], k[1]) for k in runs}, key=lambda c: (c[0] != "GET /", c[1]))
head = (f"{'route':<16}{'conns':>6}  {'server':<8}{'req/s':>10}{'p99 ms':>9}{'CPU us/req':>12}{'errors':>8}"
        f"  {'rate/node':>10}{'rate/floor':>11}{'rate/bare':>10}{'p99/floor':>10}{'p99/bare':>9}{'CPU/node':>9}  goals")
print(head)
print("-" * len(head))
missed = 0
for route, conns in cases:
    node, floor, bare = (route, conns, "node"), (route, conns, "floor"), (route, conns, "bare")
    for s in servers:
        key = (route, conns, s)
        if key not in runs:
            continue
        rate, p99, cpu = median(key, 0), median(key, 1), median(key, 2)
        errors = max(r[3] for r in runs[key])
        line = f"{route:<16}{conns:>6}  {s:<8}{rate:>10.0f}{p99:>9.2f}{cpu:>12.1f}{errors:>8}"
        if s == "quorvi" and all(k in runs for k in (node, floor, bare)):
            rn, rf, rb = rate / median(node, 0), rate / median(floor, 0), rate / median(bare, 0)
            pf, pb = p99 / median(floor, 1), p99 / median(bare, 1)
            cn = cpu / median(node, 2)
            if route == "POST /api/state":
                goals = [("rate", rn >= 1 and rf >= 1), ("p99", pf <= 2), ("CPU", cn <= 1), ("errors", errors == 0)]
                if conns >= 64:
                    goals.append(("half the keep-alive rate", rb >= 0.5))
            else:
                goals = [("rate", rn >= 1), ("p99", pb <= 2), ("CPU", cn <= 1), ("errors", errors == 0)]
            ok = all(g for _, g in goals)
            verdict = "met" if ok else "missed: " + ", ".join(n for n, g in goals if not g)
            missed += not ok
            line += f"  {rn:>10.2f}{rf:>11.2f}{rb:>10.2f}{pf:>10.2f}{pb:>9.2f}{cn:>9.2f}  {verdict}"
        print(line)
print()
print("goals: POST /api/state: req/s >= both Node's and the floor's, p99 <= 2x the floor's, CPU per request <= Node's,"
      " 0 errors, and at 64 connections req/s >= half the keep-alive bare server's;"
      " GET /: req/s >= Node's, p99 <= 2x the keep-alive bare server's, CPU per request <= Node's, 0 errors;"
      f" {len(cases) - missed} of {len(cases)} cases meet all of theirs")
