#!/usr/bin/env python3
"""Writes the seed texts of fuzz_host_json: every extended-JSON text of the
BSON corpus's valid cases (canonical, relaxed, degenerate), one file each,
and a few record documents as scripts write them.

    json_seeds.py CORPUS_DIR OUT_DIR
"""
import json
import pathlib
import sys

RECORDS = [
    '{"_t": 504, "m_nBrokerType": 2, "m_nPlatformID": 11, "m_strAccountID": "880001",'
    ' "m_addresses": ["tcp://a:1", "tcp://b:2"]}',
    '{"_t": 504, "6": "88", "2": {"$numberLong": "5"}}',
    '{}',
]


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    corpus, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    texts = list(RECORDS)
    for path in sorted(corpus.glob("*.json")):
        for case in json.loads(path.read_text(encoding="utf-8")).get("valid", []):
            for form in ("canonical_extjson", "relaxed_extjson", "degenerate_extjson"):
                if form in case:
                    texts.append(case[form])
    for number, text in enumerate(texts):
        (out / f"seed-{number:04d}.json").write_bytes(text.encode("utf-8"))
    print(f"{len(texts)} seed texts in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
