#!/usr/bin/env bash
# Builds (if needed) and runs every benchmark of the project one after the other, each of
# them three times in a row (--runs N), and prints one table: each figure's median over the
# runs against its limit as a ratio where 1.00 is the limit itself and anything at or below
# 1.00 is within it (for "at least" goals the ratio is limit / figure, for "at most" goals
# figure / limit), the spread of the runs ((largest - smallest) / median) and the machine's
# one-minute load average as each run began, since a shared machine moves the figures.
#
#   bench/report.sh [--build-dir DIR] [--no-build] [--logs DIR] [--table-only] [--runs N]
#
# --table-only prints the table again from the logs of an earlier run (--logs DIR).
#
# Loopback only. The grid benchmark needs an X display: an Xvfb of its own is started on a
# free display number and stopped at the end. The raw output of every benchmark is kept
# in the logs folder (a temporary one unless given) and named in the table's footer.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
do_build=1
table_only=0
logs=""
runs=3
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build=$(cd "$2" 2>/dev/null && pwd || echo "$2"); shift 2 ;;
        --no-build) do_build=0; shift ;;
        --logs) logs="$2"; shift 2 ;;
        --table-only) table_only=1; do_build=0; shift ;;
        --runs) runs="$2"; shift 2 ;;
        -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 64 ;;
    esac
done
case "$runs" in ''|*[!0-9]*|0) echo "--runs needs a number from 1" >&2; exit 64 ;; esac
[ -n "$logs" ] || logs=$(mktemp -d "${TMPDIR:-/tmp}/kordex-bench.XXXXXX")
mkdir -p "$logs"

targets="bench-pipeline bench-decodepool bench-input bench-stats bench-point bench-pointstorm soak-point bench-remotedbpage bench-dbmodel bench-dbdownload bench-eventloop bench-longcell bench-dbgrid"
if [ "$do_build" = 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        launcher=""
        command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
        cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher >"$logs/cmake.log" 2>&1 \
            || { echo "configure failed, see $logs/cmake.log" >&2; exit 1; }
    fi
    # shellcheck disable=SC2086
    cmake --build "$build" -j6 --target $targets >"$logs/build.log" 2>&1 \
        || { echo "build failed, see $logs/build.log" >&2; exit 1; }
fi

if [ "$table_only" = 0 ]; then
# An X server of our own for the grid, on the first free display from :90.
xvfb_pid=""
display=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT
if command -v Xvfb >/dev/null; then
    for n in $(seq 90 120); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
            xvfb_pid=$!
            display=":$n"
            for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
            break
        fi
    done
fi

run() { # name, binary, arguments...: $runs times, into name.1.log, name.2.log...
    local name=$1 binary=$2
    shift 2
    local start end i
    for i in $(seq "$runs"); do
        cut -d' ' -f1 /proc/loadavg >"$logs/$name.$i.load" 2>/dev/null
        start=$(date +%s.%N)
        if [ "$binary" = taskset ]; then
            timeout 900 taskset "$@" >"$logs/$name.$i.log" 2>&1
            echo "exit $?" >>"$logs/$name.$i.log"
        elif [ -x "$build/$binary" ]; then
            timeout 900 "$build/$binary" "$@" >"$logs/$name.$i.log" 2>&1
            echo "exit $?" >>"$logs/$name.$i.log"
        else
            echo "not built: $build/$binary" >"$logs/$name.$i.log"
        fi
        end=$(date +%s.%N)
        printf '%s %.0f\n' "$name" "$(echo "$end - $start" | bc)" >>"$logs/durations"
        echo "ran $name ($i of $runs)" >&2
    done
}
: >"$logs/durations"
run pipeline bench/pipeline/bench-pipeline
run decodepool bench/compositor/bench-decodepool
if command -v taskset >/dev/null; then
    run decodepool-2cores taskset -c 0,1 "$build/bench/compositor/bench-decodepool"
else
    echo "no taskset: the two-core figure did not run" >"$logs/decodepool-2cores.log"
fi
run input bench/input/bench-input
run stats bench/stats/bench-stats
run point bench/point/bench-point
run point-storm bench/point/bench-pointstorm
run point-soak bench/point/soak-point
run remotedb-page bench/remotedb/bench-remotedbpage
run dbmodel bench/remotedb/bench-dbmodel
run dbdownload bench/remotedb/bench-dbdownload
QT_QPA_PLATFORM=offscreen run hostile-eventloop bench/hostile/bench-eventloop
QT_QPA_PLATFORM=offscreen run hostile-longcell bench/hostile/bench-longcell
if [ -n "$display" ]; then
    DISPLAY=$display run dbgrid bench/dbgrid/bench-dbgrid
else
    echo "no Xvfb: the grid benchmark did not run" >"$logs/dbgrid.log"
fi
fi

# The runs of an earlier run's logs, for --table-only: the highest N with a name.N.log.
if [ "$table_only" = 1 ]; then
    runs=1
    while compgen -G "$logs/*.$((runs + 1)).log" >/dev/null; do runs=$((runs + 1)); done
fi

# The figures of each run, read from its logs by the same rules, into rows.N.json; the
# table below puts the runs of each figure together.
for run_index in $(seq "$runs"); do
python3 - "$logs" "$run_index" <<'EOF'
import json, os, re, sys

logs = sys.argv[1]
run_index = sys.argv[2]
current_log = ""


class Rows(list):
    """Each row remembers the log it was read from, for that log's load averages."""

    def append(self, row):
        super().append(list(row) + [current_log])


rows = Rows()  # (benchmark, figure, value, limit text, ratio or None, verdict)


def text(name):
    # name.N.log of this run; a plain name.log (an older layout, or a note written once
    # instead of running) stands for every run.
    global current_log
    current_log = name
    for file in (name + "." + run_index + ".log", name + ".log"):
        try:
            with open(os.path.join(logs, file), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            pass
    return ""


def add(bench, figure, value, limit, at_most=True, unit=""):
    """A figure against its limit; the ratio is 1.00 at the limit, <= 1.00 within it."""
    if value is None:
        rows.append((bench, figure, "-", "-", None, "NOT FOUND"))
        return
    if at_most:
        ratio = value / limit if limit else float("inf")
        shown = "<= %g%s" % (limit, unit)
    else:
        ratio = limit / value if value else float("inf")
        shown = ">= %g%s" % (limit, unit)
    rows.append((bench, figure, "%.3f%s" % (value, unit), shown, ratio, "ok" if ratio <= 1.0 else "OVER"))


def info(bench, figure, value, unit=""):
    rows.append((bench, figure, "-" if value is None else "%.3f%s" % (value, unit), "(no limit)", None, ""))


def exact(bench, figure, value, expected):
    """A count that must equal its expected value."""
    if value is None:
        rows.append((bench, figure, "-", "-", None, "NOT FOUND"))
        return
    rows.append((bench, figure, str(value), str(expected), None, "ok" if value == expected else "OVER"))


def num(pattern, s, group=1):
    m = re.search(pattern, s, re.M)
    return float(m.group(group)) if m else None


def exit_line(bench, s):
    m = re.search(r"^exit (\d+)$", s, re.M)
    if not m or m.group(1) != "0":
        rows.append((bench, "exit status", m.group(1) if m else "none", "0", None,
                     "FAILED" if m else "DID NOT RUN"))


# Pipeline: its own verdict lines, "name value target T met|MISSED".
s = text("pipeline")
for m in re.finditer(r"^\s+(\(.\) .+?)\s+(-?[\d.]+)\s+target (.+?)\s+(met|MISSED)$", s, re.M):
    figure, value, target = m.group(1), float(m.group(2)), m.group(3)
    limit = float(re.search(r"([\d.]+)", target).group(1))
    # ">= 0.90" and "~1.8+" are floors; "<= 2.00", "flat (< 64)", "<= 128 (...)" ceilings.
    add("pipeline", figure, value, limit, at_most=not target.startswith((">=", "~")))
for m in re.finditer(r"^\s+(\(.\) .+?|\s+compositor without view .+?)\s+(-?[\d.]+)$", s, re.M):
    info("pipeline", m.group(1).strip(), float(m.group(2)))
exit_line("pipeline", s)

# Decoding pool: a full screen's wall time against one thread's, on all cores and on two.
for name, label in (("decodepool", "all cores"), ("decodepool-2cores", "taskset -c 0,1")):
    s = text(name)
    for what in ("one message", "ten messages"):
        m = re.search(r"pool / one thread, " + what + r"\s+([\d.]+)\s+goal (.*?)\s+(met|MISSED)$", s, re.M)
        goal = m.group(2) if m else ""
        limit = 0.35 if "0.35" in goal else 1.05
        add(name, "full screen in %s, pool / one thread (%s)" % (what, label), float(m.group(1)) if m else None, limit)
    exit_line(name, s)

# Input: per feeding, motion rate against the ceiling, gap against the throttle, cost.
s = text("input")
for section in ("hover at 1000 Hz", "drag at 1000 Hz"):
    m = re.search(re.escape(section) + r"\n((?:  .*\n)+)", s)
    body = m.group(1) if m else ""
    rate = re.search(r"motion objects during bursts: ([\d.]+)/s, ratio to the ([\d.]+)/s ceiling", body)
    add("input", section + ": motion objects/s", float(rate.group(1)) if rate else None,
        float(rate.group(2)) if rate else 1)
    # The pacing may release a held motion right before the throttle's next one, so the
    # shortest gap is shown, not judged; the promise is at most one motion per interval
    # beyond the held one, and the last motion of every burst delivered.
    gap = re.search(r"shortest gap between motion objects: ([\d.]+) ms", body)
    info("input", section + ": shortest motion gap", float(gap.group(1)) if gap else None, " ms")
    extra = re.search(r"motions beyond one per \d+ ms \(and the one the pacing held\): (\d+)", body)
    exact("input", section + ": motions beyond the throttle", int(extra.group(1)) if extra else None, 0)
    last = re.search(r"last motion of the burst delivered: (\d+) of (\d+)", body)
    exact("input", section + ": bursts whose last motion arrived",
          "%s of %s" % (last.group(1), last.group(2)) if last else None,
          "%s of %s" % (last.group(2), last.group(2)) if last else "all")
    cost = re.search(r"cost per Qt event: mean ([\d.]+) us, p99 [\d.]+ us; ratio of the mean to (\d+) us", body)
    add("input", section + ": mean cost per event", float(cost.group(1)) if cost else None,
        float(cost.group(2)) if cost else 1, unit=" us")
m = re.search(r"control off .*?mean ([\d.]+) us", s)
info("input", "hover, control off (Qt's own delivery)", float(m.group(1)) if m else None, " us")
m = re.search(r"encoder alone .*?: ([\d.]+) us per event, ratio to (\d+) us", s)
add("input", "encoder alone per event", float(m.group(1)) if m else None, float(m.group(2)) if m else 1, unit=" us")
exit_line("input", s)

# Live statistics: main-thread share of reading the counters and noting swaps.
s = text("stats")
for transport in ("websocket", "udp"):
    m = re.search(r"statistics over " + transport + r": .*main thread ([\d.]+) % of a second, ratio to (\d+) %", s)
    add("stats", transport + ": main thread per second", float(m.group(1)) if m else None,
        float(m.group(2)) if m else 1, unit=" %")
exit_line("stats", s)

# Point: main-thread stall while presences arrive, building the list of 500.
s = text("point")
for label in ("500 retained presences on subscribing", "500 live presences while watching"):
    add("point", label + ": worst timer lateness",
        num(re.escape(label) + r"\s+worst timer lateness\s+([\d.]+) ms", s), 50, unit=" ms")
add("point", "devices with 500 entries: median", num(r"devices with 500 entries\s+median ([\d.]+) ms", s), 5,
    unit=" ms")
info("point", "devices with 500 entries: worst", num(r"devices with 500 entries.*worst ([\d.]+) ms", s), " ms")
add("point", "500 live presences, point view shown: worst timer lateness",
    num(r"point view shown\s+worst timer lateness\s+([\d.]+) ms", s), 25, unit=" ms")
add("point", "500 retained presences: receiver / mosquitto_sub",
    num(r"side by side .*: ([\d.]+) times", s), 1.5)
exit_line("point", s)

s = text("point-storm")
add("point storm", "list current after 100,000 updates", num(r"list current after the storm ended\s+([\d.]+) ms", s),
    2000, unit=" ms")
add("point storm", "longest event-loop gap", num(r"longest event-loop gap.*?\s([\d.]+) ms", s), 100, unit=" ms")
exit_line("point storm", s)

s = text("hostile-eventloop")
for case in ("presence flood", "table list of", "then one search keystroke", "console result of"):
    label = re.search(r"^\s*(" + re.escape(case) + r".*?)\s+worst gap", s, re.M)
    add("hostile terminal", "longest gap: " + (label.group(1) if label else case),
        num(r"^\s*" + re.escape(case) + r".*?worst gap\s+([\d.]+) ms", s), 100, unit=" ms")
exit_line("hostile terminal", s)

s = text("hostile-longcell")
steps = {}
for size, step, gap in re.findall(r"^\s*(\d+)\s+(\S.*?\S)\s+([\d.]+) ms\s+[\d.]+$", s, re.M):
    steps[step] = max(steps.get(step, 0.0), float(gap))
for step, gap in steps.items():
    add("long cell", "longest gap, any size: " + step, gap, 100, unit=" ms")
if not steps:
    add("long cell", "longest gap", None, 100)
exit_line("long cell", s)

s = text("point-soak")
restarts = re.findall(r"^round\s+\d+: (ok|FAILED)", s, re.M)
rows.append(("point soak", "broker restarts ending ready and listed", "%d of %d" % (restarts.count("ok"), len(restarts)),
             "all", None, "ok" if restarts and "FAILED" not in restarts and "soak passed" in s else "FAILED"))
exit_line("point soak", s)

# Remote database page: end to end against 16 ms, loadMore without resets.
s = text("remotedb-page")
add("remotedb page", "200-row page at offset 0 (median)", num(r"offset     0: median\s+([\d.]+) ms", s), 16,
    unit=" ms")
add("remotedb page", "200-row page at offset 99800 (median)", num(r"offset 99800: median\s+([\d.]+) ms", s), 16,
    unit=" ms")
add("remotedb page", "  of which receiver and loopback", num(r"the receiver and loopback\s+([\d.]+) ms", s), 16,
    unit=" ms")
info("remotedb page", "offset 0 / direct SQLite", num(r"offset     0:.*ratio to direct\s+([\d.]+)", s))
info("remotedb page", "offset 99800 / direct SQLite", num(r"offset 99800: median.*ratio to direct\s+([\d.]+)", s))
resets = num(r"model resets during paging: (\d+)", s)
rows.append(("remotedb page", "model resets during loadMore to 100000", "-" if resets is None else "%d" % resets, "0",
             None, "ok" if resets == 0 else "FAILED"))
exit_line("remotedb page", s)

# Table model.
s = text("dbmodel")
add("dbmodel", "data(), 40 x 20 cells, display role", num(r"display role: ([\d.]+) ms", s), 1, unit=" ms")
add("dbmodel", "data(), 40 x 20 cells, all roles", num(r"all \d+ roles: ([\d.]+) ms", s), 1, unit=" ms")
# "The same cost" read as at most a quarter more, to leave room for the machine's noise.
add("dbmodel", "columnWidth 100000 rows / 200 rows", num(r"columnWidth.*\(ratio ([\d.]+), goal", s), 1.25)
exit_line("dbmodel", s)

# Snapshot download against the slowest outside limit on the same bytes (loopback TCP,
# zlib inflate, OpenSSL SHA-256); each terminal alone at or above it; peak memory flat.
s = text("dbdownload")
m = re.search(r"download / slowest anchor: ([\d.]+) from the chunk streamer, ([\d.]+) from the simulator", s)
add("dbdownload", "download / slowest anchor (chunk streamer)", float(m.group(1)) if m else None, 0.8,
    at_most=False)
add("dbdownload", "download / slowest anchor (simulator)", float(m.group(2)) if m else None, 0.8, at_most=False)
m = re.search(r"terminal alone, raw reader: simulator [\d.]+ MB/s, ratio ([\d.]+); chunk streamer [\d.]+ MB/s, "
              r"ratio ([\d.]+)", s)
add("dbdownload", "simulator alone / slowest anchor", float(m.group(1)) if m else None, 1.0, at_most=False)
add("dbdownload", "chunk streamer alone / slowest anchor", float(m.group(2)) if m else None, 1.0, at_most=False)
for anchor in ("loopback TCP", "zlib inflate", "OpenSSL SHA-256"):
    info("dbdownload", "anchor: " + anchor, num(r"^\s+" + re.escape(anchor) + r"\s+([\d.]+) MB/s", s), " MB/s")
info("dbdownload", "receiver's own steps / slowest anchor", num(r"one thread\): [\d.]+ MB/s, ratio to the slowest "
                                                                r"anchor ([\d.]+)", s))
# "No growth" read as at most a tenth more at 56 times the size.
add("dbdownload", "peak memory 200 MB / 3.7 MB", num(r"peak resident memory: .*\(ratio ([\d.]+), goal", s), 1.1)
exit_line("dbdownload", s)

# Grid scrolling.
s = text("dbgrid")
add("dbgrid", "frame time p99 / one 60 Hz frame", num(r"\(([\d.]+) of one 60 Hz frame", s), 1.0)
info("dbgrid", "frame time p50", num(r"frame time p50 ([\d.]+) ms", s), " ms")
add("dbgrid", "data() calls per cell role, at most", num(r"at most (\d+) per cell role", s), 1)
add("dbgrid", "grid p99 / plain TableView p99", num(r"^grid p99 / anchor p99: ([\d.]+)", s), 1.1)
add("dbgrid", "worst frame at a page arrival / plain TableView p99",
    num(r"^worst frame at a page arrival .*/ anchor p99: ([\d.]+)", s), 2.0)
info("dbgrid", "plain TableView frame time p99", num(r"^plain TableView anchor: .*p99 ([\d.]+) ms", s), " ms")
exit_line("dbgrid", s)

with open(os.path.join(logs, "rows.%s.json" % run_index), "w", encoding="utf-8") as f:
    json.dump(rows, f)
EOF
done

python3 - "$logs" "$runs" <<'EOF'
import json, os, re, sys

logs = sys.argv[1]
runs = int(sys.argv[2])
FAILING = ("FAILED", "DID NOT RUN", "NOT FOUND", "OVER")

per_run = []
for run_index in range(1, runs + 1):
    try:
        with open(os.path.join(logs, "rows.%d.json" % run_index), encoding="utf-8") as f:
            per_run.append(json.load(f))
    except (OSError, ValueError):
        per_run.append([])

# Each figure with its row of every run, in the order the figures first appear.
order = []
found = {}
for run_rows in per_run:
    for bench, figure, value, limit, ratio, verdict, log in run_rows:
        key = (bench, figure)
        if key not in found:
            order.append(key)
            found[key] = []
        found[key].append((value, limit, ratio, verdict, log))


def number(value):
    m = re.match(r"^(-?\d+(?:\.\d+)?)", value)
    return float(m.group(1)) if m else None


def load_averages(log):
    shown = []
    for run_index in range(1, runs + 1):
        try:
            with open(os.path.join(logs, "%s.%d.load" % (log, run_index))) as f:
                shown.append(f.read().strip() or "?")
        except OSError:
            pass
    return " ".join(shown) if shown else "-"


table = []  # (benchmark, figure, median, limit, ratio, spread, verdict, load at start)
for key in order:
    entries = found[key]
    values = [number(e[0]) for e in entries]
    limit = entries[0][1]
    spread = "-"
    if None not in values and len(values) > 1:
        middle = sorted(values)[len(values) // 2]
        if middle:
            spread = "%.0f%%" % (100.0 * (max(values) - min(values)) / abs(middle))
    if all(e[2] is not None for e in entries):
        # The median run by its ratio; with an even count, the worse of the middle two.
        value, limit, ratio, verdict, _ = sorted(entries, key=lambda e: e[2])[len(entries) // 2]
        verdict = "ok" if ratio <= 1.0 else "OVER"
    elif None not in values and all(e[3] == "" for e in entries):
        value, limit, ratio, verdict, _ = sorted(entries, key=lambda e: number(e[0]))[len(entries) // 2]
    else:
        # Counts and pass/fail: the same in every run, or each run's value and the worst verdict.
        shown = []
        for e in entries:
            if e[0] not in shown:
                shown.append(e[0])
        value = " / ".join(shown)
        ratio = None
        verdicts = [e[3] for e in entries]
        worst = next((v for v in FAILING if v in verdicts), verdicts[0])
        if verdicts.count(worst) != len(verdicts):
            worst = "%s in %d of %d" % (worst, verdicts.count(worst), len(verdicts))
        verdict = worst
    if len(entries) < runs:
        verdict = (verdict + ", " if verdict else "") + "in %d of %d runs" % (len(entries), runs)
    table.append((key[0], key[1], value, limit, "-" if ratio is None else "%.2f" % ratio, spread, verdict,
                  load_averages(entries[0][4])))

durations = {}
try:
    for line in open(os.path.join(logs, "durations")):
        name, secs = line.split()
        durations.setdefault(name, []).append(secs)
except OSError:
    pass

headers = ("benchmark", "figure", "median", "limit", "ratio", "spread", "verdict", "load at start")
widths = [max([len(headers[i])] + [len(r[i]) for r in table]) for i in range(len(headers))]
print()
print("  ".join(h.ljust(w) for h, w in zip(headers, widths)).rstrip())
print("-" * (sum(widths) + 2 * (len(widths) - 1)))
for row in table:
    cells = [c.rjust(w) if i in (2, 4, 5) else c.ljust(w) for i, (c, w) in enumerate(zip(row, widths))]
    print("  ".join(cells).rstrip())
over = [r for r in table if any(v in r[6] for v in FAILING)]
print()
print("ratio: the median run's figure / limit for \"at most\" limits, limit / figure for \"at least\" ones;")
print("<= 1.00 is within. spread: (largest - smallest) / median over the runs. load at start: the one-minute")
print("load average as each run began (on %d cores)." % (os.cpu_count() or 0))
print("%d figures over %d run(s), %d over their limit or missing. Run times: %s" % (
    len(table), runs, len(over), ", ".join("%s %s s" % (k, "/".join(v)) for k, v in durations.items())))
print("raw output: %s" % logs)
EOF
