#!/bin/bash
# Packs large real files of this machine with datpack at every method, solid and not, with and
# without the multimedia mode and a password, and checks every round trip byte for byte: the
# archive `a` wrote (and tested) is extracted again with `x` and compared with its input.
# Not part of `make test`: it takes minutes. Run it under nice on a shared machine.
#
#   tools/datpack/stress.sh [-b DATPACK] [-s MB] [-k]
#     -b DATPACK  the program (default build/bin/datpack)
#     -s MB       size of each input in MB (default 8); the folder of small files is half that
#     -k          keep the work folder
# Prints one table row per round trip and ends with the count of failures (exit 1 if any).
set -u

datpack=build/bin/datpack
size_mb=8
keep=0
while getopts "b:s:kh" opt; do
    case $opt in
        b) datpack=$OPTARG ;;
        s) size_mb=$OPTARG ;;
        k) keep=1 ;;
        *) sed -n '2,12p' "$0"; exit 2 ;;
    esac
done
if [ ! -x "$datpack" ]; then
    echo "stress.sh: '$datpack' is not a program (build datpack or give -b)" >&2
    exit 2
fi
datpack=$(readlink -f "$datpack")
bytes=$((size_mb * 1024 * 1024))
work=$(mktemp -d /tmp/datpack-stress.XXXXXX)
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

inputs="$work/inputs"
mkdir -p "$inputs"
echo "stress.sh: making the inputs in $work ($size_mb MB each)" >&2

# All of /usr/include concatenated in a fixed order, cut to size.
find /usr/include -type f -print0 | sort -z | xargs -0 cat 2>/dev/null |
    head -c "$bytes" >"$inputs/include.txt"
# The manual pages unpacked.
find /usr/share/man -type f -name '*.gz' -print0 | sort -z | xargs -0 zcat -f 2>/dev/null |
    head -c "$bytes" >"$inputs/manpages.txt"
# Programs of /usr/bin, whole, in name order.
find /usr/bin -maxdepth 1 -type f -print0 | sort -z | xargs -0 cat 2>/dev/null |
    head -c "$bytes" >"$inputs/programs.bin"
# A long 16-bit stereo recording: a sweep, a chord and some noise, so that the multimedia
# mode has real work.
seconds=$((bytes / 176400 + 1))
if command -v sox >/dev/null; then
    sox -q -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - \
        synth "$seconds" sine 110-1760 sine 330 pinknoise vol 0.5 2>/dev/null |
        head -c "$bytes" >"$inputs/recording.pcm"
else
    python3 -c "
import math, random, struct, sys
random.seed(7)
out = bytearray()
for i in range($bytes // 4):
    t = i / 44100.0
    l = 9000 * math.sin(2 * math.pi * (110 + 40 * t) * t) + random.gauss(0, 300)
    r = 7000 * math.sin(2 * math.pi * 330 * t) + random.gauss(0, 300)
    out += struct.pack('<hh', int(l), int(r))
sys.stdout.buffer.write(out)" >"$inputs/recording.pcm"
fi
# A folder of thousands of small files (headers and documentation under 4 KB).
mkdir -p "$inputs/small"
find /usr/include /usr/share/doc -type f -size -4k -print0 2>/dev/null | sort -z |
    head -z -n $((size_mb * 400)) |
    (cd / && xargs -0 cp --parents -t "$inputs/small" 2>/dev/null)
# Names that differ only in letter case (xt_DSCP.h, xt_dscp.h) make one entry, as the player's
# lookup ignores case: datpack packs the later one and says so. Keep the first of each here.
find "$inputs/small" -type f | sort | awk '{ k = tolower($0); if (seen[k]++) print }' |
    xargs -r -d '\n' rm -f
small_count=$(find "$inputs/small" -type f | wc -l)

# One round trip: pack (datpack a tests what it wrote), extract with x, compare.
failures=0
rows=0
table="$work/table.md"
printf '| input | options | MB in | packed %% | a s (with test) | x s | round trip |\n' >"$table"
printf '|---|---|---:|---:|---:|---:|---|\n' >>"$table"
round_trip() {
    local name=$1 options=$2 input="$inputs/$1"
    local archive="$work/a.rar" out="$work/out"
    rm -rf "$archive" "$out"
    local target=("$input") password=() pack_options=() word
    [ -d "$input" ] || target=(-n "$name" "$input")
    for word in $options; do
        if [ "$word" = -p ]; then
            password=(-p stress-pw)
        else
            pack_options+=("$word")
        fi
    done
    local start end pack_s x_s result
    start=$(date +%s.%N)
    if ! "$datpack" a "$archive" "${pack_options[@]}" "${password[@]}" "${target[@]}" \
        >"$work/a.log" 2>&1; then
        result="FAILED: a: $(tail -n 1 "$work/a.log")"
    fi
    end=$(date +%s.%N)
    pack_s=$(echo "$end - $start" | bc)
    x_s=-
    if [ -z "${result:-}" ]; then
        start=$(date +%s.%N)
        if ! "$datpack" x "$archive" "${password[@]}" -o "$out" >"$work/x.log" 2>&1; then
            result="FAILED: x: $(grep -v '^extracted' "$work/x.log" | tail -n 1)"
        fi
        end=$(date +%s.%N)
        x_s=$(printf '%.2f' "$(echo "$end - $start" | bc)")
    fi
    if [ -z "${result:-}" ]; then
        if [ -d "$input" ]; then
            diff -r -q "$input" "$out" >"$work/diff.log" 2>&1 || result="FAILED: differs"
        else
            cmp -s "$input" "$out/$name" || result="FAILED: differs"
        fi
    fi
    local in_bytes packed
    in_bytes=$(du -sb --apparent-size "$input" | cut -f1)
    packed=$(stat -c %s "$archive" 2>/dev/null || echo 0)
    rows=$((rows + 1))
    if [ -n "${result:-}" ]; then
        failures=$((failures + 1))
    else
        result=ok
    fi
    printf '| %s | %s | %.1f | %.1f | %.2f | %s | %s |\n' "$name" "$options" \
        "$(echo "$in_bytes / 1048576" | bc -l)" "$(echo "100 * $packed / $in_bytes" | bc -l)" \
        "$pack_s" "$x_s" "$result" | tee -a "$table"
    unset result
}

echo "stress.sh: $small_count small files; every input at -m0 to -m5, each with:" \
    "nothing, -s, -mm, -p, -s -mm -p" >&2
for input in include.txt manpages.txt programs.bin recording.pcm small; do
    for method in 0 1 2 3 4 5; do
        for extra in "" "-s" "-mm" "-p" "-s -mm -p"; do
            round_trip "$input" "-m$method${extra:+ $extra}"
        done
    done
done
echo
cat "$table"
echo
echo "$rows round trips, $failures failed"
[ "$failures" = 0 ]
