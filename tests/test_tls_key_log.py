"""No TLS secret is ever written: with SSLKEYLOGFILE set, TLS exchanges of both modules leave
no key log. Each case runs in a process of its own, since libcurl reads the variable once, when
it starts."""

import os
import subprocess
import sys

import pytest

from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN

CHILD = r"""
import ctypes, ctypes.util, sys
engine_url, casework_url, ca_path, item, token, profile, source, start = sys.argv[1:]
if start == "libcurl-first":
    # Another part of the process started libcurl while the variable was visible.
    curl = ctypes.CDLL(ctypes.util.find_library("curl"))
    assert curl.curl_global_init(3) == 0
import tabulon_casework_client as casework
import tabulon_vorn_client as vorn
pem = open(ca_path, "rb").read()
for _ in range(2):
    vorn.BaseTabulonClient(engine_url, trusted_root_certificates=pem).openapi()
    casework.CaseworkClient(casework_url, trusted_root_certificates=pem).get_work_item(
        token, profile, source, item)
libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
assert libc.getenv(b"SSLKEYLOGFILE") is not None  # put back after libcurl started
"""


@pytest.mark.parametrize("start", ["module-first", "libcurl-first"])
def test_no_tls_key_log_is_written(start, fake_tls_engine, fake_tls_casework, tmp_path):
    key_log = tmp_path / "keys.log"
    item = fake_tls_casework.items[0]["itemId"]
    env = dict(os.environ, SSLKEYLOGFILE=str(key_log))
    subprocess.run([sys.executable, "-c", CHILD, fake_tls_engine.base_url,
                    fake_tls_casework.base_url, str(fake_tls_engine.ca_path), item, TOKEN,
                    PROFILE, SOURCE_PROFILE, start], env=env, check=True, timeout=60)
    assert fake_tls_engine.requests and fake_tls_casework.requests
    if start == "module-first":
        assert not key_log.exists()
    else:
        # libcurl opened (created) the file when it started; nothing was written to it.
        assert key_log.read_bytes() == b""
