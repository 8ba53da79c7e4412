"""Talks to a Base Tabulon Engine and prints what it got.

Usage: python examples/quickstart.py BASE_URL [BEARER_TOKEN]

Asks the engine whether it is ready and alive, reads its OpenAPI description, the schema of
the entity "person" and its contract document, then shows how a failure looks: the schema of
an entity the engine does not know.
"""
import json
import sys

import tabulon_vorn_client
from tabulon_vorn_client import BaseTabulonClient, BaseTabulonClientError

ERROR_ATTRIBUTES = (
    "kind", "code", "plan_refusal", "refusal_code", "reason_code", "field_path", "status",
    "trace_id", "transport_kind", "token_kind", "outcome_unknown",
)


def describe_probe(name, result):
    print(f"{name:<25} status={result['value']['status']!r} trace_id={result['trace_id']}")


def describe_document(name, result):
    print(f"{name:<25} {len(result['body'])} bytes of {result['media_type']} "
          f"trace_id={result['trace_id']}")


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    base_url = argv[1]
    authorization = {"static": argv[2]} if len(argv) > 2 else None
    print("tabulon_vorn_client", tabulon_vorn_client.__version__, "->", base_url)

    client = BaseTabulonClient(base_url, authorization=authorization,
                               request_timeout_seconds=5)
    try:
        describe_probe("ready()", client.ready())
        describe_probe("health()", client.health())
        openapi = client.openapi()
        describe_document("openapi()", openapi)
        print(" " * 26 + "OpenAPI", json.loads(openapi["body"]).get("openapi", "?"))
        schema = client.entity_schema("person")
        describe_document('entity_schema("person")', schema)
        properties = json.loads(schema["body"]).get("properties", {})
        print(" " * 26 + "person properties:", ", ".join(sorted(properties)) or "(none)")
        describe_document("tabulon_metadata()", client.tabulon_metadata())
    except BaseTabulonClientError as error:
        print("the engine could not be read:", error, file=sys.stderr)
        return 1

    print()
    print("entity_schema('no-such-entity') fails as expected:")
    try:
        client.entity_schema("no-such-entity")
    except BaseTabulonClientError as error:
        print(f"  {type(error).__name__}: {error}")
        for name in ERROR_ATTRIBUTES:
            print(f"  {name:<15} = {getattr(error, name)!r}")
    else:
        print("  (the engine knows it after all)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
