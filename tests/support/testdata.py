"""The public conformance suites some tests read, as the C++ tests find them.

They are read from the folder that the environment variable TABULON_TESTDATA names, else from
<checkout>/../shared/testdata, which lies beside the developers' and CI's checkouts but not
beside a clone of the repository alone. A test whose suite is missing is skipped with one line
naming the suite and where it was looked for; under CI=true, which always has the suites, it
fails instead.
"""

import os

import pytest

_CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def suite_path(relative):
    """The folder of the suite at `relative` under the test data, or the test's skip."""
    root = os.path.normpath(os.environ.get("TABULON_TESTDATA") or
                            os.path.join(_CHECKOUT, "..", "shared", "testdata"))
    path = os.path.join(root, relative)
    if os.path.isdir(path):
        return path
    message = (f"missing conformance suite {relative}, looked for in {root}; "
               "set TABULON_TESTDATA to the folder that holds the suites")
    if os.environ.get("CI") == "true":
        pytest.fail(message)
    pytest.skip(message)
