"""Talks to a Base Tabulon Engine and prints what it got.

Usage: python examples/quickstart.py [BASE_URL]
"""
import sys

import tabulon_vorn_client


def main(argv):
    print("tabulon_vorn_client", tabulon_vorn_client.__version__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
