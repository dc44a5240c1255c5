# SPDX-License-Identifier: MIT
# Latency distributions of one run: fraction of exchanges done within a time.
# Called by run.sh with data (the distribution CSV) and out (the PNG) set.
set terminal pngcairo size 900,520 font ",10"
set output out
set datafile separator ","
set key bottom right
set title "KRM5830 request/reply latency over a pseudo-terminal (cumulative)"
set xlabel "latency (µs, log scale)"
set ylabel "fraction of exchanges"
set logscale x
set grid xtics mxtics ytics
set yrange [0:1]
plot for [i=2:*] data using i:1 with lines linewidth 2 title columnhead(i)
