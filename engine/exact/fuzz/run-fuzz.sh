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
# the calculators, the shopping and travel solvers and the canned answers
printf 'How much are 3 shirts at $20 each with 10%% off and 8%% tax?' >seeds/shopping
printf 'I have $50 to spend and shirts are $12 each with 10%% off. How many can I buy?' >seeds/budget
printf 'How far at 60 mph for 2 hours' >seeds/travel
printf 'drone airspeed 15 m/s, headwind 20 km/h, home 500 m, 5 min reserve' >seeds/drone
printf 'rollover: cornering at 60 mph, 100 m radius, track 1.5 m, cg 1.2 m on ice' >seeds/corner
printf 'robot arm, 5 kg payload, 0.5 m arm, rated 20 nm' >seeds/robot
printf 'loan of 300,000 at 5%% over 30 years' >seeds/loan
printf 'trip from salem to san diego at 85 mph' >seeds/corridor
printf '12.5 mcg/kg/min for an 80 kg patient, 400 mg in 250 ml' >seeds/infusion
printf 'show rotor step 75' >seeds/rotor
printf "translate to spanish: the patient isn't allergic to 500 mg penicillin" >seeds/clinical
printf 'What is an electron?' >seeds/definition
exec "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus seeds
