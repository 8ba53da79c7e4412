"""Throwaway certificates for loopback TLS tests, made with the `openssl` command line.

A cert set holds a CA, a server certificate issued by it (valid for IP 127.0.0.1 and DNS
localhost) and a second, unrelated "foreign" CA that must never be able to vouch for the server.
Keys are P-256 (fast to make); everything lives in one directory.
"""

from __future__ import annotations

import atexit
import os
import secrets
import shutil
import subprocess
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path

CA_NAME = "Tabulon Test CA"
FOREIGN_CA_NAME = "Tabulon Foreign Test CA"
VALID_DAYS = 30

# Our own configuration, so that the result does not depend on the machine's openssl.cnf.
_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[v3_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
"""

_KEY_ARGS = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


@dataclass(frozen=True)
class CertSet:
    directory: Path
    ca_path: Path  # the CA that issued the server certificate (PEM)
    server_cert_path: Path
    server_key_path: Path
    foreign_ca_path: Path  # an unrelated CA (PEM)

    @property
    def ca_pem(self) -> bytes:
        return self.ca_path.read_bytes()

    @property
    def foreign_ca_pem(self) -> bytes:
        return self.foreign_ca_path.read_bytes()


def _openssl(args: list[str], config: Path) -> None:
    exe = shutil.which("openssl")
    if exe is None:
        raise RuntimeError("the openssl command line tool is needed to make test certificates")
    env = dict(os.environ, OPENSSL_CONF=str(config))
    done = subprocess.run([exe, *args], env=env, capture_output=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(
            f"openssl {args[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")


def _config(directory: Path) -> Path:
    path = directory / "openssl.cnf"
    if not path.exists():
        path.write_text(_CONFIG)
    return path


def make_ca(directory: Path | str, name: str = "ca",
            common_name: str = CA_NAME) -> tuple[Path, Path]:
    """Makes a self-signed CA in `directory`; returns (certificate path, key path)."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    config = _config(directory)
    cert, key = directory / f"{name}.pem", directory / f"{name}.key"
    _openssl(["req", "-x509", "-config", str(config), "-extensions", "v3_ca", *_KEY_ARGS,
              "-keyout", str(key), "-out", str(cert), "-days", str(VALID_DAYS), "-sha256",
              "-subj", f"/CN={common_name}"], config)
    return cert, key


def make_server_cert(directory: Path | str, ca_cert: Path, ca_key: Path,
                     name: str = "server") -> tuple[Path, Path]:
    """Issues a server certificate for 127.0.0.1 and localhost; returns (cert path, key path)."""
    directory = Path(directory)
    config = _config(directory)
    cert, key, csr = (directory / f"{name}.pem", directory / f"{name}.key",
                      directory / f"{name}.csr")
    _openssl(["req", "-new", "-config", str(config), *_KEY_ARGS, "-keyout", str(key),
              "-out", str(csr), "-subj", "/CN=localhost"], config)
    _openssl(["x509", "-req", "-in", str(csr), "-CA", str(ca_cert), "-CAkey", str(ca_key),
              "-set_serial", f"0x{secrets.randbits(63):x}", "-days", str(VALID_DAYS),
              "-sha256", "-extfile", str(config), "-extensions", "v3_server", "-out", str(cert)],
             config)
    csr.unlink()
    return cert, key


def make_foreign_ca(path: Path | str) -> Path:
    """Writes the certificate of a fresh CA, unrelated to any other, to `path`."""
    path = Path(path)
    with tempfile.TemporaryDirectory(prefix="tabulon-foreign-ca-") as work:
        cert, _ = make_ca(work, "foreign", FOREIGN_CA_NAME)
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(cert, path)
    return path


def make_cert_set(directory: Path | str) -> CertSet:
    """Makes a cert set in `directory`, or reuses the complete one already there."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    found = CertSet(directory, directory / "ca.pem", directory / "server.pem",
                    directory / "server.key", directory / "foreign-ca.pem")
    if all(p.is_file() for p in (found.ca_path, found.server_cert_path,
                                 found.server_key_path, found.foreign_ca_path)):
        return found
    ca_cert, ca_key = make_ca(directory)
    make_server_cert(directory, ca_cert, ca_key)
    _, foreign_key = make_ca(directory, "foreign-ca", FOREIGN_CA_NAME)
    foreign_key.unlink()  # nobody may sign with the foreign CA
    return found


_default: CertSet | None = None
_default_lock = threading.Lock()


def default_cert_set() -> CertSet:
    """One cert set per process, made on first use in a temp dir removed at exit."""
    global _default
    with _default_lock:
        if _default is None:
            directory = Path(tempfile.mkdtemp(prefix="tabulon-certs-"))
            atexit.register(shutil.rmtree, directory, ignore_errors=True)
            _default = make_cert_set(directory)
        return _default
