"""Walks a review with tabulon_casework_client: lists the review tasks open to me, claims one,
keeps a draft of my answer on it, reads the draft back, and decides the task.

Usage: python3 casework_review.py BASE_URL TOKEN [CA_PATH]
"""

import sys

import tabulon_casework_client as casework


def main(base_url: str, token: str, ca_path: str | None = None) -> None:
    roots = open(ca_path, "rb").read() if ca_path else None
    client = casework.CaseworkClient(base_url, request_timeout_seconds=5,
                                     trusted_root_certificates=roots)
    profile = "caseworker"

    tasks = client.review_tasks(token, profile, {"ownership": "unclaimed"})["value"]["items"]
    print(f"first page: {len(tasks)} unclaimed review tasks {[t['stageId'] for t in tasks]}")
    task = tasks[0]
    tid = task["taskId"]

    # Every change names the revision I last saw and a key of mine: a change whose answer was
    # lost is resent under the same key, and the service answers it once.
    task = client.claim_review_task(token, profile, tid, task["revision"], f"claim-{tid}")["value"]
    print(f"claimed {tid}: held by {task['state']['held']['holder']['subject']}, "
          f"revision {task['revision']}")

    # A draft is free-form JSON kept on the task; a task without one reads as None.
    assert client.review_task_draft(token, profile, tid)["value"] is None
    draft = client.save_review_task_draft(token, profile, tid, 0, f"draft-{tid}",
                                          {"body": {"notes": "boundary unclear", "score": 1.0}})
    print(f"draft {draft['value']['revision']} saved: {draft['value']['body']}")
    print("read back:", client.review_task_draft(token, profile, tid)["value"]["body"])

    key = f"decide-{tid}"
    decision = {"decision": {"type": "changes-requested", "outcome": "needs-survey",
                             "reason": "the boundary is unclear"}}
    try:
        decided = client.decide_review_task(token, profile, tid, task["revision"], key, decision)
    except casework.CaseworkClientError as e:
        if not e.outcome_unknown:
            raise
        # The decision may have been recorded: send the same one again under the same key.
        decided = client.decide_review_task(token, profile, tid, task["revision"], key, decision)
    print(f"decided {tid} (trace {decided['trace_id']})")
    task = client.review_task(token, profile, tid)["value"]
    print(f"task {task['state']}, my receipt: {task['decisionReceipt']['decision']}")


if __name__ == "__main__":
    main(*sys.argv[1:4])
