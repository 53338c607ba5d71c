#!/usr/bin/env python3
"""Helpers of bench/run.sh: timing a program, comparing folders, judging a figure against a goal.

  measure.py time [--runs N] [--budget SECONDS] [--prep SHELL] -- PROGRAM [ARGUMENTS...]
      Runs PROGRAM up to N times (fewer once BUDGET seconds of runs have passed), each after the
      untimed shell command PREP. Prints "SECONDS PEAK_KIB STATUS": the best wall-clock time,
      the largest peak resident memory of the program over the runs (what /usr/bin/time -f %M
      prints, from the child's rusage) and its exit status (0, or the first status that was not
      0, in which case the runs stop and the end of what the program wrote to its standard error
      is shown). Its standard output goes to /dev/null.

  measure.py same DIR_A DIR_B
      Exit status 0 when both folders hold the same files with the same bytes (crclist, manifest
      and chunks at the top of DIR_A, the published file list, its signed statement and the
      chunk indexes, are left out); otherwise prints the first difference and exits 1.

  measure.py files DIR COUNT SIZE
      Makes COUNT files of SIZE random bytes in DIR, at most 100 to a folder.

  measure.py curl-config PUBLISHED BASE_URL OUT_DIR
      Prints a curl -K configuration that fetches every file of the published folder PUBLISHED
      (what the publisher adds beside the files left out) from BASE_URL into the same place under OUT_DIR.

  measure.py crowd PATCH TEMPLATE WORK COUNT SPREAD PUBLISHED ACCESS_LOG
      Starts COUNT copies of PATCH (ostrel-patch --quiet), each in a launcher folder of its own
      under WORK made from the Ostrel.url.xml in TEMPLATE, one after another evenly over SPREAD
      seconds, and waits for them all (at most 45 minutes; later ones are ended and counted as
      unfinished). Prints "UP_TO_DATE GAVE_UP UNFINISHED PEAK REQUESTS BUSY": the runs that
      ended with status 0 and a game folder equal to PUBLISHED, those that ended otherwise, the
      largest number of requests in one second of ACCESS_LOG (lines "<msec> <status>", nginx's
      $msec and $status), all requests, and those answered 429 or 503.

  measure.py overwrite FILE COUNT SIZE SEED
      Overwrites COUNT spans of SIZE bytes of FILE, at offsets drawn from SEED that neither
      overlap nor touch, with fresh random bytes; its length stays.

  measure.py prepend FILE SIZE
      Puts SIZE fresh random bytes in front of FILE's bytes (FILE is rewritten beside itself).

  measure.py served ACCESS_LOG
      Prints "BYTES REQUESTS INDEX_BYTES" of ACCESS_LOG (lines '<body bytes> "<request line>"',
      nginx's $body_bytes_sent and "$request"): the body bytes of all its requests, their number,
      and the body bytes of those asking for a chunk index.

  measure.py index-part INDEX
      Prints "SIZE FETCHED FILE_SIZE" of the chunk index INDEX: its size, the size of the part
      every launcher fetches (the head and the chunk table: all that comes before the sub-block
      records) and the size of the file it describes.

  measure.py line NAME OSTREL REFERENCE UNIT GOAL [NOTE]
      Prints "<NAME>: ostrel X, reference Y, ratio R (goal G) ok|MISSED". GOAL is "<=R" for a
      bound on the ratio, "<=N" followed by the unit ("<=32MiB", "<=64KiB", "<=40requests") for a
      bound on the ostrel figure itself, or "none" for a figure shown without a goal. OSTREL may be a word ("FAILED ...") when the
      measure could not be taken: the goal is then missed. Appends "ok NAME" or "MISSED NAME" to
      the file named by $BENCH_RESULTS (nothing for a figure without a goal).
"""

import filecmp
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time


def run_timed(argv):
    runs, budget, prep = 1, None, None
    while argv and argv[0] != "--":
        option, value = argv[0], argv[1]
        argv = argv[2:]
        if option == "--runs":
            runs = int(value)
        elif option == "--budget":
            budget = float(value)
        elif option == "--prep":
            prep = value
        else:
            sys.exit("measure.py time: unknown option " + option)
    command = argv[1:]
    if not command:
        sys.exit("measure.py time: no program given")
    best, peak, status, spent = None, 0, 0, 0.0
    for _ in range(runs):
        if prep:
            subprocess.run(prep, shell=True, check=True)
        start = time.perf_counter()
        with tempfile.TemporaryFile() as errors:
            child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=errors)
            _, wait_status, usage = os.wait4(child.pid, 0)
            took = time.perf_counter() - start
            child.returncode = os.waitstatus_to_exitcode(wait_status)
            peak = max(peak, usage.ru_maxrss)
            if child.returncode != 0:
                status = child.returncode
                errors.seek(0)
                said = errors.read().decode("utf-8", "replace").strip().splitlines()[-5:]
                sys.stderr.write("%s failed (exit %d)%s\n" % (
                    os.path.basename(command[0]), status,
                    "".join("\n  " + line for line in said)))
                break
        best = took if best is None else min(best, took)
        spent += took
        if budget is not None and spent >= budget:
            break
    print("%.4f %d %d" % (best or 0.0, peak, status))


# What the publisher writes at the top of a set beside the game's files.
PUBLISHER_NAMES = {"crclist", "manifest", "chunks"}


def first_difference(a, b, where=""):
    names_a = set(os.listdir(a))
    names_b = set(os.listdir(b))
    if not where:
        names_a.difference_update(PUBLISHER_NAMES)
    for name in sorted(names_a ^ names_b):
        return "only in %s: %s" % (a if name in names_a else b, os.path.join(where, name))
    for name in sorted(names_a):
        pa, pb = os.path.join(a, name), os.path.join(b, name)
        if os.path.isdir(pa) != os.path.isdir(pb):
            return "file and folder: " + os.path.join(where, name)
        if os.path.isdir(pa):
            found = first_difference(pa, pb, os.path.join(where, name))
            if found:
                return found
        elif not filecmp.cmp(pa, pb, shallow=False):
            return "different bytes: " + os.path.join(where, name)
    return None


def make_files(folder, count, size):
    count, size = int(count), int(size)
    for i in range(count):
        sub = folder if count <= 100 else os.path.join(folder, "part%03d" % (i // 100))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "file%05d.bin" % i), "wb") as f:
            left = size
            while left > 0:
                piece = min(left, 16 << 20)
                f.write(os.urandom(piece))
                left -= piece


def curl_config(published, base_url, out_dir):
    lines = []
    for folder, dirs, files in os.walk(published):
        dirs.sort()
        for name in sorted(files):
            relative = os.path.relpath(os.path.join(folder, name), published)
            if relative.split(os.sep)[0] in PUBLISHER_NAMES:
                continue
            lines.append('url = "%s/%s"' % (base_url, relative))
            lines.append('output = "%s"' % os.path.join(out_dir, relative))
    print("\n".join(lines))


def crowd(patch, template, work, count, spread, published, access_log):
    count, spread = int(count), float(spread)
    with open(os.path.join(template, "Ostrel.url.xml"), "rb") as f:
        url_xml = f.read()
    children = []
    start = time.monotonic()
    for i in range(count):
        folder = os.path.join(work, "l%04d" % i)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "Ostrel.url.xml"), "wb") as f:
            f.write(url_xml)
        # Even starts over the spread: the crowd of a release, squeezed into seconds.
        delay = start + spread * i / count - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        with open(os.path.join(folder, "run.log"), "wb") as log:
            children.append((folder, subprocess.Popen(
                [patch, "--dir", folder, "--quiet"], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=log)))
    deadline = time.monotonic() + 45 * 60
    up_to_date = gave_up = unfinished = 0
    for folder, child in children:
        try:
            status = child.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            unfinished += 1
            continue
        game = os.path.join(folder, "game")
        if status == 0 and os.path.isdir(game) and first_difference(published, game) is None:
            up_to_date += 1
        else:
            gave_up += 1
    per_second = {}
    requests = busy = 0
    with open(access_log, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) != 2:
                continue
            second = int(float(fields[0]))
            per_second[second] = per_second.get(second, 0) + 1
            requests += 1
            busy += fields[1] in ("429", "503")
    peak = max(per_second.values()) if per_second else 0
    print("%d %d %d %d %d %d" % (up_to_date, gave_up, unfinished, peak, requests, busy))


def overwrite(path, count, size, seed):
    count, size = int(count), int(size)
    length = os.path.getsize(path)
    if count * (size + 1) > length:
        sys.exit("measure.py overwrite: %d spans of %d bytes do not fit in %s" % (count, size, path))
    draw = random.Random(int(seed))
    # Spans one byte apart at least, so that the changed bytes add up to COUNT x SIZE exactly.
    starts = []
    while len(starts) < count:
        start = draw.randrange(0, length - size + 1)
        if all(start + size < other or other + size < start for other in starts):
            starts.append(start)
    with open(path, "r+b") as f:
        for start in starts:
            f.seek(start)
            f.write(os.urandom(size))


def prepend(path, size):
    temporary = path + ".prepend"
    with open(path, "rb") as old, open(temporary, "wb") as new:
        new.write(os.urandom(int(size)))
        while True:
            piece = old.read(16 << 20)
            if not piece:
                break
            new.write(piece)
    os.replace(temporary, path)


LOGGED = re.compile(r'^(\d+) "([^"]*)"$')


def served(access_log):
    total = requests = index_bytes = 0
    with open(access_log, encoding="utf-8") as f:
        for line in f:
            found = LOGGED.match(line.strip())
            if not found:
                continue
            sent = int(found.group(1))
            total += sent
            requests += 1
            if "/chunks/" in found.group(2) and not found.group(2).split()[1].endswith("/list"):
                index_bytes += sent
    print("%d %d %d" % (total, requests, index_bytes))


def index_part(path):
    with open(path, "rb") as f:
        header = f.read(120)
    if len(header) != 120 or header[:8] != b"OSTRCIDX":
        sys.exit("measure.py index-part: %s is no chunk index" % path)
    file_size = struct.unpack_from("<Q", header, 16)[0]
    sub_blocks_at = struct.unpack_from("<Q", header, 88)[0]
    print("%d %d %d" % (os.path.getsize(path), sub_blocks_at, file_size))


def judge(name, ostrel, reference, unit, goal, note=""):
    label = "%s: " % name
    shown = {"MiB": "%.1f", "KiB": "%.1f", "requests": "%.0f"}.get(unit.strip(), "%.3f")

    def number(text):
        try:
            return float(text)
        except ValueError:
            return None

    absolute = unit.strip() != "" and goal.endswith(unit.strip())
    if goal == "none":
        goal_text = "no goal"
    elif absolute:
        bound = float(goal[2:-len(unit.strip())])
        goal_text = "goal <= %g %s" % (bound, unit.strip())
    else:
        bound = float(goal[2:])
        goal_text = "goal <= %g" % bound
    mine, ref = number(ostrel), number(reference)
    if mine is None or ref is None:
        verdict = "MISSED" if goal != "none" else None
        text = "%sostrel %s, reference %s (%s)" % (
            label, ostrel if mine is None else (shown % mine) + unit,
            reference if ref is None else (shown % ref) + unit, goal_text)
    else:
        ratio = mine / ref if ref > 0 else float("inf")
        if goal == "none":
            verdict = None
        elif absolute:
            verdict = "ok" if mine <= bound else "MISSED"
        else:
            verdict = "ok" if ratio <= bound else "MISSED"
        text = ("%sostrel " + shown + "%s, reference " + shown + "%s, ratio %.2f (%s)") % (
            label, mine, unit, ref, unit, ratio, goal_text)
    if verdict:
        text += " " + verdict
    if note:
        text += " [%s]" % note
    print(text, flush=True)
    results = os.environ.get("BENCH_RESULTS")
    if results and goal != "none":
        with open(results, "a", encoding="utf-8") as f:
            f.write("%s %s\n" % (verdict or "MISSED", name))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command, args = sys.argv[1], sys.argv[2:]
    if command == "time":
        run_timed(args)
    elif command == "same" and len(args) == 2:
        found = first_difference(args[0], args[1])
        if found:
            print(found)
            sys.exit(1)
    elif command == "files" and len(args) == 3:
        make_files(*args)
    elif command == "curl-config" and len(args) == 3:
        curl_config(*args)
    elif command == "crowd" and len(args) == 7:
        crowd(*args)
    elif command == "overwrite" and len(args) == 4:
        overwrite(*args)
    elif command == "prepend" and len(args) == 2:
        prepend(*args)
    elif command == "served" and len(args) == 1:
        served(*args)
    elif command == "index-part" and len(args) == 1:
        index_part(*args)
    elif command == "line" and len(args) in (5, 6):
        judge(*args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
