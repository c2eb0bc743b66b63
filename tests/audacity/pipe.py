#!/usr/bin/env python3
"""Sends scripting commands to a running Audacity (mod-script-pipe) and prints the replies.

    pipe.py COMMAND...      one command per argument; fails on a reply that is not "OK"
    pipe.py --wait SECONDS  waits until Audacity answers a command (its start-up is over)

A reply ends with a line "BatchCommand finished: OK" (or another status) and an empty line.
"""
import os
import sys
import threading
import time

uid = os.getuid()
to_path = f"/tmp/audacity_script_pipe.to.{uid}"
from_path = f"/tmp/audacity_script_pipe.from.{uid}"


def send(command, timeout):
    result = {}

    def talk():
        with open(to_path, "w") as to_pipe:
            to_pipe.write(command + "\n")
            to_pipe.flush()
        lines = []
        with open(from_path, "r") as from_pipe:
            for line in from_pipe:
                if line == "\n" and lines and lines[-1].startswith("BatchCommand finished:"):
                    break
                lines.append(line.rstrip("\n"))
        result["lines"] = lines

    thread = threading.Thread(target=talk, daemon=True)
    thread.start()
    thread.join(timeout)
    if thread.is_alive():
        raise TimeoutError(f"no reply to {command!r} within {timeout} s")
    return result["lines"]


def main():
    args = sys.argv[1:]
    if args and args[0] == "--wait":
        deadline = time.time() + float(args[1])
        while time.time() < deadline:
            if os.path.exists(to_path) and os.path.exists(from_path):
                try:
                    if send("Help: Command=Help", 10)[-1].endswith("OK"):
                        return 0
                except TimeoutError:
                    pass
            time.sleep(1)
        print("pipe.py: Audacity never answered", file=sys.stderr)
        return 1
    for command in args:
        lines = send(command, 300)
        print("\n".join(lines))
        if not lines or not lines[-1].endswith("OK"):
            print(f"pipe.py: {command!r} failed", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
