#!/usr/bin/env python3
"""The update host's load from a fleet of installs over two days, with a release on the second.

    /usr/bin/python3 bench/fleet.py BUILD_DIR [--out fleet.png] [--installs N] [--seed S]

The check times come from the program's own schedule: BUILD_DIR/bench/bench_fleet_schedule
prints them for every run of every install (with --today, by the rule of today's client: a fixed
four hours between checks). The fleet: 80 % of the installs start on each day between 08:00 and
10:00 (normal, centred on 08:45, sigma 20 min) and stop between 17:00 and 19:00 (uniform); the
other 20 % run all the time (started at a uniform moment of the day before). The release is
published at hour 26; each install's rollout bucket is uniform over 0-99, as the program's keyed
hash of machine id and user makes it over many machines. An install downloads the package once,
at its first check after the release that its bucket lets in, and the whole package counts in
that minute.

A check of today's client reads the whole feed document every time. The new client keeps the
answer's validators in memory for the rest of a run after a cycle that ended well (nothing newer,
or the update taken) and gets a 304 while the document is unchanged; a document that the rollout
turned down, and every first check of a run, read the whole document. The feed's bytes count the
request and response headers (HTTP/1.1, the sizes are printed) and the document, not TLS.

Prints the figures and the goals, and plots feed requests, feed bytes and package egress per
minute for today's client and the new one at rollouts of 1 %, 10 % and 100 %.
"""

import argparse
import base64
import json
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

HOUR, DAY = 3600, 86400
DAYS = 2
RELEASE_AT = 26 * HOUR
PACKAGE_BYTES = 80_000_000
OFFICE_SHARE = 0.8
ROLLOUTS = (1, 10, 100)
MINUTES = DAYS * DAY // 60

# The feed request as the program's feed client sends it over HTTP/1.1: the test build's
# feed_driver sent these lines, in this order, to a loopback HTTPS host (with its own Host). The
# validators are what the new client adds from the last answer.
REQUEST = ["GET /update/windows.json HTTP/1.1", "Host: updates.murraworks.com",
           "Accept: application/json", "User-Agent: murra-desktop-updater/0.1.8"]
ETAG = '"5d41402abc4b2a76b9719d911017c592"'
LAST_MODIFIED = "Sat, 02 Jan 2027 02:00:00 GMT"
VALIDATORS = [f"If-None-Match: {ETAG}", f"If-Modified-Since: {LAST_MODIFIED}"]
# What a CDN in front of an object store answers with, more than a bare static server sends.
RESPONSE_COMMON = ["Date: Sat, 02 Jan 2027 17:40:36 GMT", "Connection: keep-alive",
                   f"Last-Modified: {LAST_MODIFIED}", f"ETag: {ETAG}",
                   "Cache-Control: max-age=300", "Age: 127", "Server: edge",
                   "Via: 1.1 edge", "X-Cache: Hit from edge"]


def header_bytes(lines):
    return sum(len(line) + 2 for line in lines) + 2


def feed_document():
    """update/windows.json as scripts/release lays it out, with signatures of a real one's shape:
    the minisign files of prehashed signatures with the release's trusted comment."""
    def signature(name):
        text = ("untrusted comment: signature from minisign secret key\n"
                f"{base64.b64encode(bytes(74)).decode()}\n"
                f"trusted comment: timestamp:1798855200\tfile:{name}\tversion:0.1.8\n"
                f"{base64.b64encode(bytes(64)).decode()}\n")
        return base64.b64encode(text.encode()).decode()

    def entry(name):
        return {"url": f"https://updates.murraworks.com/windows/{name}",
                "signature": signature(name)}
    nsis, msi = entry("Murra-0.1.8-setup.exe"), entry("Murra-0.1.8.msi")
    return json.dumps({"version": "0.1.8", "notes": "Murra 0.1.8",
                       "pub_date": "2027-01-02T02:00:00Z", "rollout": 10,
                       "platforms": {"windows-x86_64-nsis": nsis, "windows-x86_64": nsis,
                                     "windows-x86_64-msi": msi}}, indent=2) + "\n"


BODY = len(feed_document().encode())
PLAIN_REQUEST = header_bytes(REQUEST)
CONDITIONAL_REQUEST = header_bytes(REQUEST + VALIDATORS)
FULL_ANSWER = header_bytes(["HTTP/1.1 200 OK", "Content-Type: application/json",
                            f"Content-Length: {BODY}", "Accept-Ranges: bytes",
                            *RESPONSE_COMMON]) + BODY
NOT_MODIFIED = header_bytes(["HTTP/1.1 304 Not Modified", *RESPONSE_COMMON])
# Each check is a connection of its own, whose TLS costs the same whatever the answer: the wire
# bytes less the HTTP bytes per check that bench_update_feed_load measured on loopback (a P-256
# certificate without intermediates; a CDN's chain is larger). Only the figures "with TLS" add it.
TLS_PER_CHECK = 1930
# The HTTP bytes of a check, request and answer: a whole document, and a 304 (--http-bytes sets
# others, such as bench_update_feed_load's from its loopback host).
CHECK_BYTES = (PLAIN_REQUEST + FULL_ANSWER, CONDITIONAL_REQUEST + NOT_MODIFIED)


def fleet(installs, rng):
    """The runs of the program: (install, start, stop) in seconds from the first midnight, in
    the order of installs and, for each, of days."""
    office = rng.random(installs) < OFFICE_SHARE
    office_ids = np.flatnonzero(office)
    ids, starts, stops = [], [], []
    for day in range(DAYS):
        start = rng.normal(8.75 * HOUR, 20 * 60, office_ids.size)
        outside = (start < 8 * HOUR) | (start >= 10 * HOUR)
        while outside.any():
            start[outside] = rng.normal(8.75 * HOUR, 20 * 60, outside.sum())
            outside = (start < 8 * HOUR) | (start >= 10 * HOUR)
        ids.append(office_ids)
        starts.append(day * DAY + start)
        stops.append(day * DAY + rng.uniform(17 * HOUR, 19 * HOUR, office_ids.size))
    always = np.flatnonzero(~office)
    ids.append(always)
    starts.append(rng.uniform(-DAY, 0, always.size))
    stops.append(np.full(always.size, DAYS * DAY, dtype=float))
    ids, starts, stops = (np.concatenate(a) for a in (ids, starts, stops))
    order = np.lexsort((starts, ids))
    return ids[order], np.floor(starts[order]).astype(np.int64), \
        np.floor(stops[order]).astype(np.int64), office


def checks(driver, starts, stops, seed, today):
    """(run, seconds) of every check, from the program's schedule."""
    seeds = np.arange(starts.size, dtype=np.int64) + (seed << 32)
    lines = np.char.add(np.char.add(np.char.add(starts.astype(str), " "),
                                    np.char.add(seeds.astype(str), " ")), stops.astype(str))
    given = ("\n".join(lines.tolist()) + "\n").encode()
    result = subprocess.run([str(driver), *(["--today"] if today else [])], input=given,
                            capture_output=True, check=True)
    pairs = np.fromstring(result.stdout, dtype=np.int64, sep=" ").reshape(-1, 2)
    return pairs[:, 0], pairs[:, 1] / 1000.0


def simulate(run_install, run, at, buckets, office, rollout, conditional, keep_turned_down=False):
    """Per minute: feed requests, feed bytes and package bytes; and per class of install the
    feed's bytes for each day. With keep_turned_down, validators outlive a document that the
    rollout turned down (a promote changes the document, and so its validators)."""
    install = run_install[run]
    released = at >= RELEASE_AT
    taken = buckets[install] < rollout
    # The first check after the release that lets the install in downloads, once.
    downloading = np.flatnonzero(released & taken)
    _, first = np.unique(install[downloading], return_index=True)
    downloads = downloading[first]

    first_in_run = np.ones(at.size, dtype=bool)
    first_in_run[1:] = run[1:] != run[:-1]
    # A cycle ends well on the old document (nothing newer) and on the new one where it is taken.
    kept = ~released | taken | keep_turned_down
    holds = np.zeros(at.size, dtype=bool)
    if conditional:
        holds[1:] = kept[:-1] & ~first_in_run[1:]
    same = np.zeros(at.size, dtype=bool)
    same[1:] = released[1:] == released[:-1]
    not_modified = holds & same
    full, bodiless = CHECK_BYTES
    feed_bytes = np.where(not_modified, bodiless, full) + \
        np.where(holds & ~not_modified, CONDITIONAL_REQUEST - PLAIN_REQUEST, 0)

    inside = (at >= 0) & (at < DAYS * DAY)
    minute = (at // 60).astype(np.int64)
    package = np.zeros(at.size)
    package[downloads] = PACKAGE_BYTES

    def per_minute(weights=None):
        w = None if weights is None else weights[inside]
        return np.bincount(minute[inside], weights=w, minlength=MINUTES)[:MINUTES]

    day = (at // DAY).astype(np.int64)
    per_day = {}
    for name, members in (("office", office[install]), ("always on", ~office[install])):
        for d in range(DAYS):
            counted = inside & members & (day == d)
            per_day[(name, d)] = feed_bytes[counted].sum()
            per_day[(name, d, "tls")] = per_day[(name, d)] + TLS_PER_CHECK * counted.sum()
    return {"requests": per_minute(), "feed": per_minute(feed_bytes.astype(float)),
            "egress": per_minute(package), "per_day": per_day,
            "not_modified": not_modified[inside].mean()}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", metavar="BUILD_DIR")
    parser.add_argument("--out", default="fleet.png", help="the plot (PNG)")
    parser.add_argument("--installs", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--http-bytes", metavar="FULL,304",
                        help="the HTTP bytes of a check with the whole document and of one "
                             "answered 304, request included, in place of the sizes above")
    args = parser.parse_args(argv)
    global CHECK_BYTES
    if args.http_bytes:
        CHECK_BYTES = tuple(int(n) for n in args.http_bytes.split(","))
    driver = Path(args.build) / "bench" / "bench_fleet_schedule"
    if not driver.is_file():
        sys.exit(f"{driver} is missing: build it (ninja -C {args.build} "
                 "bench/bench_fleet_schedule)")

    begun = time.monotonic()
    rng = np.random.default_rng(args.seed)
    run_install, starts, stops, office = fleet(args.installs, rng)
    buckets = rng.integers(0, 100, args.installs)
    today_run, today_at = checks(driver, starts, stops, args.seed, today=True)
    new_run, new_at = checks(driver, starts, stops, args.seed, today=False)
    print(f"{args.installs} installs ({office.sum()} in offices), {starts.size} runs; "
          f"{today_at.size} checks by today's client and {new_at.size} by the new one, from "
          f"{driver.name} ({time.monotonic() - begun:.0f} s)")
    if args.http_bytes:
        print(f"feed bytes: a check {CHECK_BYTES[0]} B with the document, {CHECK_BYTES[1]} B "
              "answered 304")
    else:
        print(f"feed bytes: request {PLAIN_REQUEST} B ({CONDITIONAL_REQUEST} B with "
              f"validators), 200 answer {FULL_ANSWER} B (document {BODY} B), 304 answer "
              f"{NOT_MODIFIED} B")

    scenarios = {"today": simulate(run_install, today_run, today_at, buckets, office, 100, False)}
    for rollout in ROLLOUTS:
        scenarios[f"new {rollout} %"] = simulate(run_install, new_run, new_at, buckets, office,
                                                 rollout, True)

    print("\nper scenario: downloads (day 2), package egress (day 2), its peak per minute, "
          "feed bytes per day")
    for name, s in scenarios.items():
        egress = s["egress"][DAY // 60:].sum()
        feed = [sum(s["per_day"][(c, d)] for c in ("office", "always on")) for d in range(DAYS)]
        print(f"  {name:10} {egress / PACKAGE_BYTES:9.0f} {egress / 1e12:7.2f} TB "
              f"{s['egress'].max() / 1e9:7.1f} GB/min   "
              + "  ".join(f"day {d + 1}: {feed[d] / 1e9:6.2f} GB" for d in range(DAYS))
              + f"   ({s['not_modified']:.0%} of checks 304)")

    def share(a, b):
        return a / b if b else float("nan")

    ok = True
    ten, full = (scenarios[f"new {r} %"]["egress"][DAY // 60:].sum() for r in (10, 100))
    ratio = share(ten, full)
    ok &= ratio <= 0.11
    print(f"\ngoal: release day's package egress at 10 % <= 11 % of 100 %: {ratio:.2%} "
          f"({'met' if ratio <= 0.11 else 'NOT met'})")
    today = scenarios["today"]["per_day"]

    def day_share(s, d, *tls):
        return share(sum(s[(c, d, *tls)] for c in ("office", "always on")),
                     sum(today[(c, d, *tls)] for c in ("office", "always on")))
    for rollout in ROLLOUTS:
        s = scenarios[f"new {rollout} %"]["per_day"]
        for d in range(DAYS):
            total = day_share(s, d)
            parts = ", ".join(f"{c} {share(s[(c, d)], today[(c, d)]):.0%}"
                              for c in ("office", "always on"))
            met = total <= 0.25
            ok &= met
            print(f"goal: feed bytes on day {d + 1} at {rollout:3} % <= 25 % of today's: "
                  f"{total:.1%} ({parts}; with TLS {day_share(s, d, 'tls'):.0%}) "
                  f"({'met' if met else 'NOT met'})")

    print("\nwere the validators kept after a document that the rollout turned down:")
    for rollout in ROLLOUTS[:2]:
        s = simulate(run_install, new_run, new_at, buckets, office, rollout, True, True)
        print(f"  feed bytes on day 2 at {rollout:3} %: {day_share(s['per_day'], 1):.1%} of "
              "today's")

    print("\nthe check waves, peak feed requests per minute (today's client -> the new one):")
    old, new = scenarios["today"]["requests"], scenarios["new 100 %"]["requests"]
    waves = [("first checks, 08:00-10:05", 8, 10.1), ("follow-up +4 h, 11:00-15:00", 11, 15),
             ("follow-up +8 h, 15:00-19:00", 15, 19)]
    for d in range(DAYS):
        for label, a, b in waves:
            lo, hi = (d * DAY + int(a * HOUR)) // 60, (d * DAY + int(b * HOUR)) // 60
            p_old, p_new = old[lo:hi].max(), new[lo:hi].max()
            print(f"  day {d + 1} {label:28} {p_old:8.0f} -> {p_new:8.0f} "
                  f"({share(p_new, p_old) - 1:+.0%})")

    plot(scenarios, Path(args.out))
    print(f"\nplot: {Path(args.out).resolve()}")
    return 0 if ok else 1


def plot(scenarios, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    hours = np.arange(MINUTES) / 60
    figure, axes = plt.subplots(3, 1, figsize=(14, 11), sharex=True)
    styles = {"today": dict(color="black", lw=0.8), "new 1 %": dict(color="tab:green", lw=0.8),
              "new 10 %": dict(color="tab:orange", lw=0.8),
              "new 100 %": dict(color="tab:blue", lw=0.8)}
    for name in ("today", "new 100 %"):
        label = "today's client" if name == "today" else "new client (any rollout)"
        axes[0].plot(hours, scenarios[name]["requests"], label=label, **styles[name])
    for name, s in scenarios.items():
        axes[1].plot(hours, s["feed"] / 1e6, label=name, **styles[name])
        axes[2].plot(hours, s["egress"] / 1e9, label=name, **styles[name])
    axes[0].set_ylabel("feed requests / min")
    axes[1].set_ylabel("feed MB / min")
    axes[2].set_ylabel("package egress GB / min")
    axes[2].set_yscale("symlog", linthresh=1)
    axes[2].set_xlabel("hours from the first midnight (release at hour 26)")
    for axis in axes:
        axis.axvline(RELEASE_AT / HOUR, color="grey", ls=":", lw=1)
        axis.legend(loc="upper left", fontsize=8)
        axis.grid(alpha=0.3)
    axes[2].set_xticks(range(0, DAYS * 24 + 1, 2))
    figure.suptitle(f"update host load: {len(scenarios)} scenarios, package "
                    f"{PACKAGE_BYTES // 1_000_000} MB")
    figure.tight_layout()
    figure.savefig(out, dpi=110)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
