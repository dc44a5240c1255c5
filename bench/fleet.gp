# SPDX-License-Identifier: MIT
# Alarm latency of bench/fleet.sh, one line per fleet size: the fraction of
# alarms that took a time or longer, both axes logarithmic so that the tail
# shows. Called by fleet.sh with files (the fleet-k<K>.dat files,
# space-separated), before (those of an earlier run, drawn dashed; may be
# empty) and out (the PNG) set.
set terminal pngcairo size 900,540 font ",10"
set output out
set key top right
set title "Alarm to subscriber through krm5830-mqtt and Mosquitto: the tail"
set xlabel "latency (ms)"
set ylabel "fraction of alarms this slow or slower"
set logscale xy
set format y "10^{%L}"
set xrange [0.2:100]
set yrange [1e-5:1.5]
set grid xtics mxtics ytics
set arrow from 5, graph 0 to 5, graph 1 nohead dashtype 2 linecolor "gray40"
set arrow from 20, graph 0 to 20, graph 1 nohead dashtype 2 linecolor "gray40"
set arrow from graph 0, first 0.01 to graph 1, first 0.01 nohead dashtype 3 linecolor "gray40"
set arrow from graph 0, first 0.5 to graph 1, first 0.5 nohead dashtype 3 linecolor "gray40"
set label "p99" at graph 0.01, first 0.013
set label "p50" at graph 0.01, first 0.65
set label "5 ms" at 5.2, 3e-5
set label "20 ms" at 21, 3e-5
k(f) = substr(f, strstrt(f, "fleet-k") + 7, strstrt(f, ".dat") - 1)
if (words(before) == 0) {
    plot for [i=1:words(files)] word(files, i) using 1:3 with steps linewidth 2 linecolor i title "K = " . k(word(files, i))
} else {
    plot for [i=1:words(files)] word(files, i) using 1:3 with steps linewidth 2 linecolor i title "K = " . k(word(files, i)), \
         for [i=1:words(before)] word(before, i) using 1:3 with steps linewidth 1 dashtype 2 linecolor i \
             title "K = " . k(word(before, i)) . ", before"
}
