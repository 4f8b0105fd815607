"""A project's own test harness: runs the case files under the test
directory and writes the outcome as quarn-json to the given path."""
import json
import os
import pathlib
import sys

test_dir, out_path = pathlib.Path(sys.argv[1]), sys.argv[2]
scenario = os.environ.get("QUARN_E2E_SCENARIO", "")
if scenario == "crash":
    print("harness: segmentation fault in the fixture loader", file=sys.stderr)
    sys.exit(3)

results = []
for path in sorted(test_dir.rglob("*.json")):
    for case in json.loads(path.read_text()):
        status = case["status"]
        if scenario == "break-fallback" and case["clause_id"].endswith("otherwise_show_an_estimate"):
            status = "Failed"
        if scenario == "wont-fails" and "wont_" in case["clause_id"]:
            status = "Failed"
        results.append({
            "clause_id": case["clause_id"],
            "status": status,
            "message": case.get("message"),
            "duration": {"secs": 0, "nanos": case.get("nanos", 0)},
            "details": case.get("details", {}),
        })
if scenario == "unmatched":
    results.append({"clause_id": "shop::checkout::must_pay", "status": "Failed",
                    "message": "no such clause", "duration": [0, 0], "details": {}})

with open(out_path, "w") as out:
    json.dump({"results": results, "total_duration": {"secs": 1, "nanos": 0}}, out)
