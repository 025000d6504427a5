#!/usr/bin/env bash
# Remakes the seed corpora: the text formats and real tools' outputs with
# make_corpus.py; the encrypted normal files (the program also makes the test
# key container keys/tessoly_test_container.pem when it is missing), the
# wavelet streams (and the frame decoder's seeds made of them), the test-format studies and the built-in page template with their fuzz programs, which
# use the writers of the ordinary tests.
# Needs the fuzz programs: run scripts/fuzz.sh once first (they are built in build-san/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
/usr/bin/python3 "$here/make_corpus.py"
rm -rf "$here/corpus/tessoly_decrypt"
CORVANE_FUZZ_SEEDS="$here/corpus/tessoly_decrypt" "$top/build-san/fuzz/fuzz_tessoly_decrypt"
for reader in wavelet test_format_study page_template; do
  rm -rf "$here/corpus/$reader"
  CORVANE_FUZZ_SEEDS="$here/corpus/$reader" "$top/build-san/fuzz/fuzz_$reader"
done
# The wavelet frame decoder's seeds are the wavelet streams with a frame's picture bytes.
rm -rf "$here/corpus/frame_wavelet"
/usr/bin/python3 "$here/make_corpus.py" frame_wavelet
# The FTP store's index: the saver seed's index record, enciphered with the store's key.
rm -rf "$here/corpus/store_index"
CORVANE_FUZZ_SEEDS="$here/corpus/store_index:$here/corpus/study_saver/index_info.txt" "$top/build-san/fuzz/fuzz_store_index"
