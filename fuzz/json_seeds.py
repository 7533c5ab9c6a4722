#!/usr/bin/env python3
"""Writes the seed texts of fuzz_host_json: every extended-JSON text of the
BSON corpus's valid cases (canonical, relaxed, degenerate), one file each,
a few record documents as scripts write them, and texts at the edges of what
the reader takes: numbers at and past the ranges of their types, malformed
and boundary UTF-8 in keys, strings and every $-form, and $-forms whose
text libbson would misread.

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

# Numbers at the edge of their types' ranges and past them (libbson wrapped
# integers of 2^64 and past, and a timestamp's t and i past 2^32-1).
EDGES = [
    '{"a": 18446744073709551621}',
    '{"a": -18446744073709551616}',
    '{"a": [1, 36893488147419103232]}',
    '{"a": 9223372036854775807, "b": -9223372036854775808}',
    '{"a": 9223372036854775808}',
    '{"a": 2147483647, "b": -2147483648, "c": 2147483648}',
    '{"a": {"$timestamp": {"t": 4294967295, "i": 4294967295}}}',
    '{"a": {"$timestamp": {"t": 4294967296, "i": 1}}}',
    '{"a": {"$date": 18446744073709551621}}',
    '{"a": {"$numberDecimal": "1E+6111"}, "b": {"$numberDecimal": "abc"}}',
    '{"a": {"$binary": {"base64": "AQI=", "subType": "100"}}}',
    '{"a": {"$binary": "AQI=", "$type": "80"}}',
    '{"a": {"$oid": "56e1fc72e0c917e9c47141zz"}}',
    '{"a": {"$regularExpression": {"pattern": "x", "options": "iq"}}}',
    '{"a": {"$date": "2000-02-29T00:00:00Z"}, "b": {"$date": "1970-02-31T00:00:00Z"}}',
    # Negative numbers with a leading zero (libbson read them as 0), loose
    # $numberDouble texts (strtod took a start of them), NUL characters in
    # counted texts libbson cut, $uuid digits, commas libbson passed over.
    '{"n": -05, "m": [-07, 3], "d": {"$date": -01}, "z": -0, "h": -0.5}',
    '{"x": {"$numberDouble": "1,5"}, "y": {"$numberDouble": "0x10"}, "z": {"$numberDouble": "-1.5E+2"}}',
    '{"x": {"$numberDouble": "Infinityx"}, "y": {"$numberDouble": ""}, "z": {"$numberDouble": "-NaN"}}',
    '{"c": {"$code": "a\\u0000b", "$scope": {}}, "s": {"$symbol": "a\\u0000b"}}',
    '{"p": {"$dbPointer": {"$ref": "db.a\\u0000b", "$id": {"$oid": "56e1fc72e0c917e9c4714161"}}}}',
    '{"u": {"$uuid": "73ffd264-44b3-4c69-90e8-e7d1dfc035d4"}}',
    '{"a": ["x", "y", {}, []]}, ',
    # Documents whose first key is a keyword: documents at the top, type
    # wrappers once nested (the harness nests each document it reads).
    '{"$numberLong": "5"}',
    '{"$oid": 60, "x": 1}',
    '{"$regex": "x", "$options": "i"}',
    '{"$timestamp": {"t": 1, "i": 2}}',
    '{"$type": "string"}',
    '{"a": {"$type": 2}, "b": {"x": 1, "$numberLong": "5"}, "c": {"$code": "f", "$scope": {"$date": "x"}}}',
]

# UTF-8: the overlong NUL (libbson read it and then refused to write it),
# other overlong forms, surrogates raw and escaped, past U+10FFFF, and the
# largest well-formed sequences, in each place a text can be.
TEXTS = [
    b"\xc0\x80", b"\xe0\x80\x80", b"\xf0\x80\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
    b"\xf4\x8f\xbf\xbf", b"\xef\xbf\xbf", b"\\ud800", b"\\ud83d\\ude00",
]
PLACES = [
    b'{"a": "@"}',
    b'{"@": 1}',
    b'{"a": {"$symbol": "@"}}',
    b'{"a": {"$code": "@", "$scope": {"@": 1}}}',
    b'{"a": {"$regularExpression": {"pattern": "@", "options": ""}}}',
    b'{"a": {"$dbPointer": {"$ref": "@", "$id": {"$oid": "56e1fc72e0c917e9c4714161"}}}}',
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
    seeds = [text.encode("utf-8") for text in texts + EDGES]
    seeds += [place.replace(b"@", text) for place in PLACES for text in TEXTS]
    for number, seed in enumerate(seeds):
        (out / f"seed-{number:04d}.json").write_bytes(seed)
    print(f"{len(seeds)} seed texts in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
