#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz and runs the reply-reader, the
# SQL parser, the SugarCRM link's reply-handling and the row-page decoding
# targets, each for a bounded time (FUZZ_SECONDS, default 35: with the build,
# the step stays under five minutes on two cores). Fails on the first crash.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-35}
# A fixed seed and fresh corpora make a run repeatable: a slower machine runs a
# prefix of the inputs a faster one runs, so CI finds nothing a developer's run
# of the same length did not. FUZZ_SEED=0 explores with a random seed.
seed=${FUZZ_SEED:-1}
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ not found, skipped"; exit 0; }
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
san="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$top" -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTV_FUZZ=ON -DTV_BENCH=OFF -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_response fuzz_parse fuzz_link_reply fuzz_row_page

rm -rf "$dir"/corpus-*

# Seed replies: the framings and codings the reader knows.
corpus="$dir/corpus-response"
mkdir -p "$corpus"
printf 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{"records": []}' > "$corpus/length"
printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: sid=1; Path=/\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: 1\r\n\r\n' > "$corpus/chunked"
printf 'HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 42\r\n\r\n{"error":"invalid_grant","error_message":"x"}' > "$corpus/fault"
{ printf 'HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 31\r\n\r\n'; printf '{"a": 1}' | gzip -c; } > "$corpus/gzip"
printf 'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end' > "$corpus/to-end"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
"$dir/tests/fuzz/fuzz_response" -max_total_time="$seconds" -seed="$seed" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/" \
  -print_final_stats=1 "$corpus"

# SQL parser: seeded with the printer's round-trip corpus, one statement a file.
corpus="$dir/corpus-parse"
mkdir -p "$corpus"
n=0
while IFS= read -r line; do
  n=$((n + 1))
  printf '%s' "$line" > "$corpus/seed$n"
done < "$top/tests/sql/corpus.sql"
"$dir/tests/fuzz/fuzz_parse" -max_total_time="$seconds" -seed="$seed" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/" \
  -dict="$top/tests/fuzz/sql.dict" -print_final_stats=1 "$corpus"

# The SugarCRM link: metadata and query replies into tables and rows.
corpus="$dir/corpus-link"
mkdir -p "$corpus"
cp "$top"/tests/fuzz/link_seeds/* "$corpus/"
"$dir/tests/fuzz/fuzz_link_reply" -max_total_time="$seconds" -seed="$seed" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/" \
  -dict="$top/tests/fuzz/json.dict" -print_final_stats=1 "$corpus"

# Reply pages decoded into cells, against Jansson's reading of the same bytes;
# seeded with the link's query replies.
corpus="$dir/corpus-row-page"
mkdir -p "$corpus"
printf '{"next_offset": 2, "records": [{"id": "a", "name": "Z\xc3\xbcrich", "n": 5, "a": [1, {"y": 2.5}], "b": null}, {}]}' > "$corpus/page"
printf '{"records": [{"name": "\\u00e9\\n", "n": -0, "b": true, "a": []}], "next_offset": -1}' > "$corpus/escapes"
"$dir/tests/fuzz/fuzz_row_page" -max_total_time="$seconds" -seed="$seed" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/" \
  -dict="$top/tests/fuzz/json.dict" -print_final_stats=1 "$corpus"
