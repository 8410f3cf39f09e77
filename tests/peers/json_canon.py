"""Prints each JSON text given as an argument in one canonical form (keys sorted, no blanks),
one per line prefixed "JSON ", or "BAD <n>" for an argument that is not JSON. The stream
service's golden-command tests compare what the client wrote with the expected texts through
the standard library's json module rather than through the parser under test."""
import json
import sys

for n, text in enumerate(sys.argv[1:]):
    try:
        value = json.loads(text)
    except ValueError:
        print("BAD %d" % n, flush=True)
        continue
    print("JSON " + json.dumps(value, sort_keys=True, separators=(",", ":")), flush=True)
print("END", flush=True)
