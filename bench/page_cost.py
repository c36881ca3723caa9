#!/usr/bin/env python3
"""What the service's web page costs the service: ten pages open in headless Chromium for a
minute, each asking once a second, against `k58ctl serve --simulate --http` on loopback. Prints
the service's CPU time over the minute as a share of one core, its resident memory before and
after, and how many requests the pages made.

    /usr/bin/python3 bench/page_cost.py --k58ctl build/app/k58ctl [--pages 10] [--seconds 60]

Needs Debian's chromium, chromium-driver and python3-selenium (scripts/setup.sh installs them).
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "browser"))
import page_test  # noqa: E402  (the browser and the service as the browser test starts them)

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime and stime


def rss_kib(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--k58ctl", required=True)
    parser.add_argument("--pages", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        station = pathlib.Path(folder) / "station.trq"
        station.write_bytes(page_test.STATION.encode())
        serve = page_test.Serve(args.k58ctl, str(station), [])
        driver = page_test.start_browser(str(pathlib.Path(folder) / "profile"))
        try:
            pid = serve.process.pid
            idle_start, idle_cpu = time.monotonic(), cpu_seconds(pid)
            time.sleep(10)
            idle = (cpu_seconds(pid) - idle_cpu) / (time.monotonic() - idle_start)
            handles = []
            for i in range(args.pages):
                if i:
                    driver.switch_to.new_window("window")
                page_test.open_page(driver, serve)
                handles.append(driver.current_window_handle)
            time.sleep(5)  # every page past its first requests
            start, cpu, rss = time.monotonic(), cpu_seconds(pid), rss_kib(pid)
            time.sleep(args.seconds)
            elapsed = time.monotonic() - start
            used = cpu_seconds(pid) - cpu
            rss_end = rss_kib(pid)
            requests = 0
            for handle in handles:
                driver.switch_to.window(handle)
                requests += driver.execute_script(
                    "return performance.getEntriesByType('resource')"
                    ".filter(e => e.name.endsWith('/onair')).length")
        finally:
            driver.quit()
            serve.stop()
    print(f"pages: {args.pages}, for {elapsed:.1f} s; /onair requests made: {requests} "
          f"({requests / elapsed / args.pages:.2f} a second a page, counted since each page opened)")
    print(f"service CPU: {100 * used / elapsed:.2f} % of one core "
          f"({used:.2f} s in {elapsed:.1f} s); with no page open: {100 * idle:.2f} %")
    print(f"service memory (RSS): {rss} KiB before, {rss_end} KiB after ({rss_end - rss:+d} KiB)")


if __name__ == "__main__":
    main()
