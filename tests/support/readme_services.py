"""The fake services the README's examples run against, filled with the data those examples use.

`ReadmeServices` starts, on loopback, the fake engine (plain HTTP), a fake OAuth token endpoint
for the engine's private-key JWT and token-exchange clients, and the fake casework service over
plain HTTP and over TLS, each filled as the README's blocks expect. `environment()` gives the
variables the README's blocks read (`TABULON_ENGINE_URL`, ...). `scripts/fakes` and
tests/test_readme.py both start the services through this module, so the README, the command
and the test cannot disagree about the data.

    with ReadmeServices(certs, directory) as services:   # certs: a certs.CertSet
        services.environment()     # {"TABULON_ENGINE_URL": "http://127.0.0.1:.../", ...}
        services.engine, services.token_endpoint, services.casework, services.casework_tls

Command line (`scripts/fakes`): `python3 readme_services.py` prints the variables as `export`
lines, then serves until Ctrl-C (SIGINT) or SIGTERM, and removes its key and certificate files.
With `--env-file PATH` it writes those lines, and `export TABULON_FAKES_PID=<its pid>`, to PATH
instead, whole: the file appears complete once the services serve.
"""

from __future__ import annotations

import json
import os
import signal
import sys
import tempfile
import threading
import time
import uuid
from pathlib import Path

from cryptography.hazmat.primitives.asymmetric import ec
import jwt

try:
    from . import certs as certs_mod
    from .fake_casework import FakeCasework, make_work_item
    from .fake_casework_review_kinds import serve_review_kinds
    from .fake_casework_review_tasks import REQUEST_ID as REVIEW_REQUEST_ID
    from .fake_engine import FakeEngine
    from .fake_engine_actions import actions_contract
    from .fake_token import FakeTokenEndpoint
except ImportError:  # run as a script: import the kit as the package the tests use
    import os
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from support import certs as certs_mod
    from support.fake_casework import FakeCasework, make_work_item
    from support.fake_casework_review_kinds import serve_review_kinds
    from support.fake_casework_review_tasks import REQUEST_ID as REVIEW_REQUEST_ID
    from support.fake_engine import FakeEngine
    from support.fake_engine_actions import actions_contract
    from support.fake_token import FakeTokenEndpoint

__all__ = ["ReadmeServices", "fill_engine", "fill_casework", "CLIENT_ID", "ENGINE_TOKEN",
           "PERSON_ID", "PLACE_ID", "REQUEST_ID"]

CLIENT_ID = "records-sync"  # the OAuth client of the README's private-key JWT blocks
ENGINE_TOKEN = "readme-engine-token"  # any token: the fake engine does not ask for one
PERSON_ID = "0190c0de-7d4e-7abc-8def-0123456789ab"  # a person at revision 3
PLACE_ID = "0190c0de-7d4e-7abc-8def-0123456789ac"  # a place with a point
REQUEST_ID = "0190c0de-7d4e-7abc-8def-0123456789ad"  # a person with a draft change request
ABSENT = {"issuer": "https://login.example", "subject": "u-7"}  # away, holding one item


def fill_engine(engine: FakeEngine) -> None:
    """The contract with the immediate actions, the person the reads show (three revisions,
    e-mail ada@example.org), a team, two places, a person with a draft change request, and
    the "gdp" dataset with a provisional and a final release of 2024-Q1."""
    engine.set_contract(actions_contract())
    records = engine.records
    records.collection("person", dataset="people")
    ada = {"name": "Ada", "email": "ada@example.org", "status": "active"}
    records.add("person", ada, record_id=PERSON_ID)
    records.add_revision("person", PERSON_ID, dict(ada, name="Ada B"))
    records.add_revision("person", PERSON_ID, dict(ada, name="Ada Lovelace"))
    records.add_selector("person", "by-email", ["email"])
    records.add("team", {"name": "Intake"})
    records.add("place", {"name": "Harbour", "lon": -1.25, "lat": 50.5}, record_id=PLACE_ID)
    records.add("place", {"name": "Lighthouse", "lon": -1.5, "lat": 50.25})
    engine.lifecycle.add("person", {"name": "Grace", "status": "active"}, record_id=REQUEST_ID)
    statistics = engine.statistics
    statistics.add_dataset("gdp", {"2024-Q1": [("north", 12.5), ("south", 7)],
                                   "2024-Q2": [("north", 13), ("south", 7.5)]})
    statistics.publish("gdp", "2024-Q1", "provisional")
    statistics.publish("gdp", "2024-Q1", "final")


def fill_casework(service: FakeCasework) -> None:
    """Work items (one held by the absent person u-7), the review kinds, review tasks with
    their grants' subjects and contexts, own decisions, and the history of the tasks' request."""
    service.add_items(3)
    held = make_work_item(len(service.items))
    held.update(state="claimed", holder=ABSENT, queueId="intake")
    service.add_item(held)
    serve_review_kinds(service)
    for task_id in service.review_desk.add_tasks(3):
        task = next(t for t in service.review_desk.tasks if t["taskId"] == task_id)
        service.grants.add_review_task(task_id, revision=task["revision"])
        service.review_contexts.add("submitted", task_id=task_id)
        service.review_contexts.contexts[task_id]["requestId"] = REVIEW_REQUEST_ID
    service.review_desk.add_decisions(3)
    service.review_records.add_request(REVIEW_REQUEST_ID)


def _signing_key(kid: str) -> dict:
    """A fresh P-256 private JSON Web Key for ES256."""
    jwk = jwt.algorithms.ECAlgorithm.to_jwk(ec.generate_private_key(ec.SECP256R1()),
                                            as_dict=True)
    return {"kty": "EC", "crv": "P-256", "alg": "ES256", "kid": kid,
            "x": jwk["x"], "y": jwk["y"], "d": jwk["d"]}


def _subject_assertion(jwk: dict) -> str:
    """A subject assertion about user-17 signed with `jwk`, valid for a day: what an identity
    provider hands a caller to exchange."""
    now = int(time.time())
    claims = {"iss": "https://login.example/", "sub": "user-17", "aud": "https://login.example/",
              "iat": now, "exp": now + 86400, "jti": str(uuid.uuid4())}
    return jwt.encode(claims, jwt.PyJWK(jwk).key, algorithm="ES256",
                      headers={"kid": jwk["kid"], "typ": "JWT"})


class ReadmeServices:
    def __init__(self, certs: certs_mod.CertSet, directory: Path | str):
        """`certs`: the TLS casework service's certificates; `directory`: where the signing
        keys are written (as JSON Web Key files)."""
        self.certs = certs
        self.directory = Path(directory)
        self.client_key = _signing_key("sync-2025")
        self.subject_key = _signing_key("subjects-2025")
        self.engine = FakeEngine()
        self.token_endpoint = FakeTokenEndpoint(CLIENT_ID, self.client_key)
        self.token_endpoint.subject_key = self.subject_key  # subject assertions are verified
        self.subject_jwt = _subject_assertion(self.subject_key)
        self.casework = FakeCasework()
        self.casework_tls = FakeCasework(tls=True, certs=certs)
        fill_engine(self.engine)
        fill_casework(self.casework)
        fill_casework(self.casework_tls)

    def start(self) -> ReadmeServices:
        for path, key in (("client-key.json", self.client_key),
                          ("subject-key.json", self.subject_key)):
            (self.directory / path).write_text(json.dumps(key))
        for service in (self.engine, self.token_endpoint, self.casework, self.casework_tls):
            service.start()
        return self

    def stop(self) -> None:
        for service in (self.engine, self.token_endpoint, self.casework, self.casework_tls):
            service.stop()

    def __enter__(self) -> ReadmeServices:
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def environment(self) -> dict[str, str]:
        """The variables the README's blocks read, by name."""
        return {
            "TABULON_ENGINE_URL": self.engine.base_url,
            "TABULON_ENGINE_TOKEN": ENGINE_TOKEN,
            "TABULON_TOKEN_ENDPOINT": self.token_endpoint.token_url,
            "TABULON_CLIENT_KEY": str(self.directory / "client-key.json"),
            "TABULON_SUBJECT_KEY": str(self.directory / "subject-key.json"),
            "TABULON_SUBJECT_JWT": self.subject_jwt,
            "TABULON_CASEWORK_URL": self.casework_tls.base_url,
            "TABULON_CASEWORK_CA": str(self.casework_tls.ca_path),
            "TABULON_CASEWORK_TOKEN": self.casework_tls.token,
            "TABULON_CASEWORK_PLAIN_URL": self.casework.base_url,
        }


def main(argv: list[str]) -> int:
    env_file = Path(argv[1]) if len(argv) == 2 and argv[0] == "--env-file" else None
    if argv and env_file is None:
        print("usage: readme_services.py [--env-file PATH]", file=sys.stderr)
        return 2
    stopping = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stopping.set())
    with tempfile.TemporaryDirectory(prefix="tabulon-fakes-") as directory:
        certs = certs_mod.make_cert_set(Path(directory) / "certs")
        with ReadmeServices(certs, directory) as services:
            lines = [f"export {name}={value}" for name, value in services.environment().items()]
            if env_file is None:
                print("# The fake services of the README's examples, on loopback. Paste these lines")
                print("# into the shell where you run the examples; Ctrl-C stops the services.")
                print("\n".join(lines), flush=True)
            else:
                lines.append(f"export TABULON_FAKES_PID={os.getpid()}")
                partial = env_file.with_name(env_file.name + ".partial")
                partial.write_text("\n".join(lines) + "\n")
                partial.rename(env_file)
            while not stopping.wait(0.5):
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
