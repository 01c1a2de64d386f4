#!/bin/bash
# Runs one fuzz target under nice for a given time, keeping its growing corpus and any findings
# in fuzz-out/<target>/ (outside version control), and prints the last coverage line.
# Usage: fuzz/run.sh BUILD_DIR TARGET SECONDS MAX_LEN [EXTRA_SEED_DIR...]
# The generated seeds in fuzz/seeds/<target>/ are always given, and the camera corpus in
# tests/data/corpus to the targets that read JPEG files.
# TARGET is the short name (decode, exif, usercomment, size, bitmap, png, convert, heif, webp, tiff).
# A unit that runs longer than FUZZ_TIMEOUT seconds (default 30: the machine is shared and the
# fuzzer runs at the lowest priority, so wall time stretches) is reported as a timeout.
set -eu
Build=$1 Target=$2 Seconds=$3 MaxLen=$4
shift 4
Here=$(cd "$(dirname "$0")" && pwd)
Out=$Here/../fuzz-out/$Target
mkdir -p "$Out/corpus" "$Out/artifacts"
Seeds=("$Here/seeds/$Target")
# The targets that read JPEG files start from the real camera photos as well.
case $Target in decode | size | exif | convert) Seeds+=("$Here/../tests/data/corpus") ;; esac
for Extra in "$@"; do Seeds+=("$Extra"); done
Log=$Out/run-$(date -u +%Y%m%dT%H%M%S).log
Start=$(date +%s)
nice -n 19 "$Build/fuzz/monoka_${Target}_fuzz" "$Out/corpus" "${Seeds[@]}" \
    -max_total_time="$Seconds" -max_len="$MaxLen" -rss_limit_mb=2048 -timeout="${FUZZ_TIMEOUT:-30}" \
    -artifact_prefix="$Out/artifacts/" -print_final_stats=1 >"$Log" 2>&1 || true
End=$(date +%s)
echo "$Target: $((End - Start)) s, log $Log"
grep -E "^#[0-9]+.*(DONE|pulse|NEW|REDUCE)" "$Log" | tail -1
grep -E "stat::number_of_executed_units|ERROR|SUMMARY|Test unit written" "$Log" || true
