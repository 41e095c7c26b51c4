#!/usr/bin/env bash
# make fuzz: builds the libFuzzer targets (clang, ASan + UBSan, in build-fuzz), makes their
# seeds from the sample mailbox and the shared message corpus, and runs each target for
# FUZZ_SECONDS, one after the other. A crash, hang (-timeout), memory blow-up
# (-rss_limit_mb) or leak stops that target; its input is left in build-fuzz/findings/<target>/
# and the script exits non-zero after running the rest. New coverage found is kept in
# build-fuzz/corpus/<target>/ for the next run. FUZZ_SEED fixes libFuzzer's random seed, so that
# a short run (CI's) repeats the mutations of a longer one made with the same seed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
TARGETS=${FUZZ_TARGETS:-"msg_read msg_to_mime mime_to_msg rtf mail_store msg_struct tnef ical"}
SHARED=${ZARVO_SHARED_DIR:-../shared}
LOCK=/tmp/zarvo-build.lock

flock "$LOCK" cmake -S . -B "$BUILD" -DZARVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null || exit 2
flock "$LOCK" cmake --build "$BUILD" -j "${JOBS:-2}" --target fuzz_all >"$BUILD/fuzz-build.log" 2>&1 || {
  grep -E 'error|warning' "$BUILD/fuzz-build.log" | head -40
  echo "fuzz: the build failed (see $BUILD/fuzz-build.log)"
  exit 2
}

# Seeds: made afresh each run; the sample mailbox as MIME and as message files, the corpus.
seeds=$BUILD/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{msg,rtf,mime,tnef,ical}
cp samples/mail/*.eml "$seeds/mime/"
{ for f in samples/mail/*.eml; do echo "From sender@example.com Mon Jan  1 00:00:00 2024"; sed 's/^From />From /' "$f"; echo; done; } >"$seeds/mime/samples.mbox"
corpus=()
if [ -d "$SHARED/corpus/msg" ]; then
  while IFS= read -r -d '' f; do corpus+=("$f"); done < <(find "$SHARED/corpus/msg" -name '*.msg' -size -512k -print0)
  for f in "${corpus[@]}"; do ln -sf "$(realpath "$f")" "$seeds/msg/corpus-$(basename "$f")"; done
fi
"$BUILD/bin/fuzz_seeds" "$seeds" samples/mail/*.eml "${corpus[@]}" >/dev/null || exit 2
find "$seeds/rtf" -empty -delete

seeds_of() { case $1 in msg_*) echo msg ;; rtf) echo rtf ;; tnef) echo tnef ;; ical) echo ical ;; *) echo mime ;; esac; }
dict_of() { case $1 in msg_*) echo fuzz/dict/msg.dict ;; rtf) echo fuzz/dict/rtf.dict ;; tnef) echo fuzz/dict/tnef.dict ;; ical) echo fuzz/dict/ical.dict ;; *) echo fuzz/dict/mime.dict ;; esac; }

status=0
for t in $TARGETS; do
  findings=$BUILD/findings/$t
  mkdir -p "$BUILD/corpus/$t" "$findings"
  log=$BUILD/findings/$t.log
  "$BUILD/bin/fuzz_$t" -rss_limit_mb=2048 -timeout=10 -max_total_time="$SECONDS_EACH" \
    -max_len=1048576 ${FUZZ_SEED:+-seed=$FUZZ_SEED} -print_final_stats=1 -dict="$(dict_of "$t")" \
    -artifact_prefix="$findings/" "$BUILD/corpus/$t" "$seeds/$(seeds_of "$t")" >"$log" 2>&1
  rc=$?
  stats=$(grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$log" | awk '{print $2}' | paste -sd' ')
  cov=$(grep -E '#[0-9]+.*(DONE|cov:)' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  if [ $rc -ne 0 ]; then
    status=1
    echo "fuzz: $t FOUND A FAULT (exit $rc): $(ls "$findings" | head -3 | tr '\n' ' ')in $findings; log $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*Direct leak)' "$log" | head -5
  else
    echo "fuzz: $t ${SECONDS_EACH}s: executions/peak MB ${stats:-?}, ${cov:-no coverage line}"
  fi
done
exit $status
