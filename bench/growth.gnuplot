# The growth table of bench/growth_timing on log axes: table, output,
# columns and law are set by bench/growth-sweep. The law's title holds a
# no-break space: SVG drops a plain one at the start of the text after the
# raised 2.
set terminal svg size 760,520 font "sans,13" background rgb "white"
set output output
set logscale xy
set autoscale xfix
set format x "10^{%L}"
set format y "10^{%L}"
set xlabel "N"
set ylabel "time to build the list (ms)"
set key top left box
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key autotitle columnhead
plot for [c=4:columns] table using 1:c with linespoints lw 2 pt 7 ps 0.6, \
     table using 1:(law * $2 * $2) with lines dt 2 lw 1.5 lc rgb "black" title "π(N)^2 law"
