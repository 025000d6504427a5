#!/usr/bin/env bash
# Remakes the seed corpora: the text formats with make_corpus.py, the encrypted
# normal files with the fuzz program itself (which also makes the test key
# container keys/tessoly_test_container.pem when it is missing).
# Needs a fuzz build: run scripts/fuzz.sh once first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
/usr/bin/python3 "$here/make_corpus.py"
rm -rf "$here/corpus/tessoly_decrypt"
CORVANE_FUZZ_SEEDS="$here/corpus/tessoly_decrypt" "$top/build-fuzz/fuzz/fuzz_tessoly_decrypt"
