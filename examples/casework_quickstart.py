"""Lists, reads and follows work items, keeps a draft, and claims and decides an item, with
tabulon_casework_client.

Usage: python3 casework_quickstart.py BASE_URL TOKEN [CA_PATH]
"""

import sys

import tabulon_casework_client as casework


def main(base_url: str, token: str, ca_path: str | None = None) -> None:
    roots = open(ca_path, "rb").read() if ca_path else None
    client = casework.CaseworkClient(base_url, request_timeout_seconds=5,
                                     trusted_root_certificates=roots)
    profile, source = "caseworker", "permits"

    # Page through my work items, following nextCursor.
    query = {"view": "mine", "sort": "due"}
    items = []
    while True:
        page = client.list_work_items(token, profile, source, query)["value"]
        items += page["items"]
        if "nextCursor" not in page:
            break
        query["cursor"] = page["nextCursor"]
    print(f"{len(items)} work items in queues {page['servedQueues']}")

    first = items[0]["itemId"]
    item = client.get_work_item(token, profile, source, first)["value"]
    print(f"{item['displayReference']}: {item['state']} in {item['queueId']}, "
          f"offers {[a['operation'] for a in item['actions']]}")
    history = client.work_item_history(token, profile, source, first)["value"]
    print("history:", [entry["kind"] for entry in history["items"]])
    for clock in client.work_item_clocks(token, profile, source, first)["value"]:
        print(f"clock {clock['clockId']} {clock['state']}, due {clock.get('dueAt')}")
    # A private draft of my decision, read back, then dropped. Saving and deleting name the
    # item's revision and a key of mine, under which a change whose answer was lost is resent.
    draft = {"binding": item["binding"], "reason": "needs a site visit",
             "flaggedFields": ["address"]}
    saved = client.save_draft(token, profile, source, first, item["revision"],
                              f"draft-{first}-save", draft)["value"]["draft"]
    print(f"draft {saved['revision']} saved at {saved['updatedAt']}: {saved['reason']}")
    assert client.get_draft(token, profile, source, first)["value"]["draft"] == saved
    client.delete_draft(token, profile, source, first, item["revision"], f"draft-{first}-delete")

    # Claim the item through the action it offers, then decide it through an offered decision;
    # the answers carry the item as it now stands, with what it offers next. A decision whose
    # outcome stayed unconfirmed is recovered (by the attempt the refusal names, else by my
    # key), never decided again.
    offered = {a["operation"]: a for a in item["actions"]}
    item = client.claim_work_item(token, profile, source, offered["claim"],
                                  f"claim-{first}")["value"]["item"]
    print(f"claimed: {item['state']}, offers {[a['operation'] for a in item['actions']]}")
    offered = {a["operation"]: a for a in item["actions"]}
    key = f"decide-{first}"
    decision = {"displayedBinding": item["binding"], "operation": "approve",
                "reason": "complete and consistent"}
    try:
        decided = client.decide_work_item(token, profile, source, offered["approve"], key,
                                          decision)["value"]
    except casework.CaseworkClientError as e:
        if e.original_attempt_id is not None:
            decided = client.recover_decision(token, profile, source, first,
                                              e.original_attempt_id, {})["value"]
        elif e.outcome_unknown or e.code == "work-item.recovery-pending":
            decided = client.recover_decision_by_key(token, profile, source, first, key,
                                                     {})["value"]
        else:
            raise
    attempt = decided["attempt"]
    print(f"decided {attempt['operation']}: attempt {attempt['state']}, "
          f"item {decided['item']['state']}")
    for holding in client.holdings(token, profile, source)["value"]["items"]:
        print(f"{holding['principal']['subject']} holds {holding['activeItems']} "
              f"in {holding['queueId']} ({holding['overdueItems']} overdue)")

    try:
        client.get_work_item(token, profile, source, "00000000-0000-0000-0000-000000000000")
    except casework.CaseworkClientError as e:
        print(f"refused: {e.code} ({e.status}), outcome unknown: {e.outcome_unknown}")


if __name__ == "__main__":
    main(*sys.argv[1:])
