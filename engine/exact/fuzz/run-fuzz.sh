#!/bin/sh
# Runs the router fuzz target for a bounded time from a few seed prompts.
#   run-fuzz.sh FUZZER SECONDS WORKDIR
# A crash, a sanitizer report or a broken promise ends it non-zero and leaves
# the input in WORKDIR.
set -eu
fuzzer="$(realpath "$1")"; seconds="$2"; work="$3"
rm -rf "$work"; mkdir -p "$work/seeds" "$work/corpus"
cd "$work"
# one prompt for each arithmetic stage, and two formula lines
printf 'What is the 14th decimal of pi' >seeds/pi
printf 'square root of 144' >seeds/root
printf '2 at 25%% off 40' >seeds/percent
printf '12 squared' >seeds/power
printf 'compute 3.5 + 2 and 10 / 4 or 2(3+4)^2!' >seeds/expression
printf '500 kcal to joules' >seeds/conversion
printf 'how many feet in a mile' >seeds/fact
printf '7 *' >seeds/hint
printf 'Total = 1,250 \303\227 4 = 5000\n' >seeds/formula
printf '2x(x+1) = 12' >seeds/equation
printf 'Problem 3: 1o0 \303\227 x\302\262 = \317\200' >seeds/camera
printf 'sqrt(2) * log10(100) %% 3 - cbrt(-8) / asin(0.5)' >seeds/functions
exec "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus seeds
