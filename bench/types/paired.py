#!/usr/bin/env python3
"""Paired times of the record engine and its peers: rounds of bench_types, each running every
benchmark once in a shuffled order; each figure's min / median / max over the rounds, and the ratio
of each peer's time to the engine's taken round by round (the two ran side by side, so the
machine's drift falls out).

    python3 bench/types/paired.py BUILD_DIR [ROUNDS]
"""
import json
import statistics
import subprocess
import sys

PAIRS = [
    ("BM_ReadListEngine", ["BM_ReadListSimdjsonStrict", "BM_ReadListSimdjson", "BM_ReadListNlohmannSax"]),
    ("BM_WriteListEngine", ["BM_WriteListRapidjson"]),
    ("BM_ClassifySocketMessage", ["BM_ClassifySocketMessageSimdjson"]),
    ("BM_WideObjectEngine/4096", ["BM_WideObjectNlohmannOrdered/4096"]),
]


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    names = "|".join(n for engine, peers in PAIRS for n in [engine, *peers])
    times = {}
    for _ in range(rounds):
        out = subprocess.run(
            [f"{build}/bench/types/bench_types", f"--benchmark_filter=^({names})$", "--benchmark_repetitions=3",
             "--benchmark_enable_random_interleaving=true", "--benchmark_format=json", "--benchmark_min_time=0.1"],
            check=True, capture_output=True, text=True).stdout
        this_round = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("run_type") == "iteration" and "error_occurred" not in b:
                ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
                this_round[b["run_name"]] = min(this_round.get(b["run_name"], ms), ms)
        for name, ms in this_round.items():
            times.setdefault(name, []).append(ms)
    print(f"{'benchmark':<36} {'min ms':>10} {'median ms':>10} {'max ms':>10}")
    for name, values in times.items():
        print(f"{name:<36} {min(values):10.4f} {statistics.median(values):10.4f} {max(values):10.4f}")
    print(f"\n{'peer time / engine time, paired':<52} {'min':>6} {'median':>6} {'max':>6}")
    for engine, peers in PAIRS:
        for peer in peers:
            if engine in times and peer in times:
                ratios = [p / e for e, p in zip(times[engine], times[peer])]
                print(f"{peer + ' / ' + engine:<52} {min(ratios):6.3f} {statistics.median(ratios):6.3f} {max(ratios):6.3f}")


if __name__ == "__main__":
    main()
