"""python3 -m vu COMMAND ...: the package's commands."""

import sys

USAGE = """usage: python3 -m vu COMMAND [options]

commands:
  report   run a selection over event files and write an efficiency report (HTML)
"""


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        sys.stdout.write(USAGE)
        return 0 if argv else 2
    command, rest = argv[0], argv[1:]
    if command == "report":
        from . import report
        return report.main(rest)
    sys.stderr.write(f"python3 -m vu: unknown command {command!r}\n{USAGE}")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
