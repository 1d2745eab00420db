# Prints the benchmark ratios with their goals from Google Benchmark's JSON report (first file),
# the one-core report of the read-ahead benchmarks (a file ending -1core.json, optional) and the
# tool comparison's figures (a .tsv file, optional; see compare-tool.sh). POSIX awk: a report is
# read line by line, one "key": value per line, as Google Benchmark writes it.
#   awk -v machine=TEXT -f bench/summary.awk bench.json [bench-1core.json] [bench-tool.tsv]
# Exit status 1 when a goal is not met or a figure it needs is missing ("no data"), each named on
# the last line; figures not run at all (a filter, a peer not installed) are only counted.
# A zero of allocs_per_packet reads "yes" only beside its positive control: the allocations the
# same counter saw in the probe benchmark, which allocates (FFmpeg's decoder); a counter that
# stopped counting shows 0 there too.

function unquote(text) {
    sub(/^[^:]*:[ \t]*/, "", text)
    sub(/,[ \t]*$/, "", text)
    gsub(/"/, "", text)
    return text
}
function nanoseconds(value, unit) {
    if (unit == "us") return value * 1e3
    if (unit == "ms") return value * 1e6
    if (unit == "s") return value * 1e9
    return value
}
# Time per packet (or per call) in ns, the median when repetitions ran; -1 when absent.
function cost(name) { return (name in perPacket) ? perPacket[name] : -1 }
function row(figure, value, goal, met) {
    printf "  %-62s %14s   %-14s %s\n", figure, value, goal, met
    if (met == "no" || met == "no data") { failed++; failedNames = failedNames (failed > 1 ? "; " : "") figure }
    else if (met != "yes") unmeasured++
}
# A zero-allocation goal, with the counter's positive control beside it.
function allocRow(figure, value) {
    if (control < 0) row(figure, sprintf("%.4f", value), "0", "no control")
    else if (control == 0) row(figure, sprintf("%.4f", value), "0", "no data")
    else row(figure, sprintf("%.4f", value), "0", value == 0 ? "yes" : "no")
    printf "  %-62s %14s\n", "  (the same counter, Probe/ImaWav: per probe)", control < 0 ? "not run" : sprintf("%.1f", control)
}
function ratioRow(figure, numerator, denominator, limit,    value) {
    if (numerator < 0 || denominator <= 0) { row(figure, "n/a", "<= " limit, "not measured"); return }
    value = numerator / denominator
    row(figure, sprintf("%.2f", value), "<= " limit, value <= limit ? "yes" : "no")
}

# json: 1 for a benchmark report; prefix: "" for the main one, "1core:" for the one-core pass.
FNR == 1 { json = FILENAME ~ /\.json$/; prefix = FILENAME ~ /-1core\.json$/ ? "1core:" : "" }

json && /^[ \t]*{[ \t]*$/ { runName = ""; aggregate = ""; runType = ""; realTime = ""; unit = "ns"; packets = 1; allocs = ""; probeAllocs = "" }
json && /"run_name":/ { runName = prefix unquote($0); sub(/\/(manual_time|real_time)$/, "", runName) }
json && /"run_type":/ { runType = unquote($0) }
json && /"aggregate_name":/ { aggregate = unquote($0) }
json && /"real_time":/ { realTime = unquote($0) + 0 }
json && /"time_unit":/ { unit = unquote($0) }
json && /"packets":/ { packets = unquote($0) + 0 }
json && /"allocs_per_packet":/ { allocs = unquote($0) + 0 }
json && /"allocs_per_probe":/ { probeAllocs = unquote($0) + 0 }
json && /"error_occurred": true/ { errorName[runName] = 1 }
json && /^[ \t]*}[ \t]*,?[ \t]*$/ && runName != "" && realTime != "" {
    # The median of repetitions wins over a single run's figure.
    if (aggregate == "median" || (runType == "iteration" && !(runName in median))) {
        if (aggregate == "median") median[runName] = 1
        perPacket[runName] = nanoseconds(realTime, unit) / (packets > 0 ? packets : 1)
        if (allocs != "") allocsPerPacket[runName] = allocs
        if (probeAllocs != "") allocsPerProbe[runName] = probeAllocs
    }
    runName = ""
}

# The tool comparison: a header line, then one figure per line (compare-tool.sh).
!json && FNR > 1 {
    split($0, field, "\t")
    tools++
    toolFigure[tools] = field[1]; toolName[tools] = field[2]; toolOutput[tools] = field[3]; toolPeer[tools] = field[4]
    toolPairs[tools] = field[5]; toolRatio[tools] = field[6]; toolGoal[tools] = field[7]; toolMet[tools] = field[8]
    toolSeconds[tools] = field[9]; peerSeconds[tools] = field[10]; toolCpu[tools] = field[11]; peerCpu[tools] = field[12]
    toolKb[tools] = field[13]; peerKb[tools] = field[14]
}

END {
    direct = cost("PassThrough/Direct"); encoder = cost("PassThrough/Encoder"); floor = cost("PassThrough/Floor")
    printf "Benchmark summary (%s)\n", machine
    printf "  %-62s %14s   %-14s %s\n", "figure", "value", "goal", "met"
    if (direct >= 0 && encoder >= 0 && floor >= 0)
        printf "  per packet: Direct %.1f ns, Encoder %.1f ns, Floor %.1f ns\n", direct, encoder, floor
    if (direct >= 0 && encoder >= 0 && floor > 0)
        ratioRow("(Encoder - Direct) / Floor", encoder - direct, floor, 1.5)
    else
        row("(Encoder - Direct) / Floor", "n/a", "<= 1.5", "not measured")

    control = ("Probe/ImaWav" in allocsPerProbe) ? allocsPerProbe["Probe/ImaWav"] : -1
    if ("PassThrough/Encoder" in allocsPerPacket)
        allocRow("allocs_per_packet, encoder path", allocsPerPacket["PassThrough/Encoder"])
    else
        row("allocs_per_packet, encoder path", "n/a", "0", "not measured")

    ratioRow("Probe/ImaWav / Probe/DecodeOnly", cost("Probe/ImaWav"), cost("Probe/DecodeOnly"), 1.05)
    ratioRow("Probe/Ms / Probe/DecodeOnly/Ms", cost("Probe/Ms"), cost("Probe/DecodeOnly/Ms"), 1.05)
    ratioRow("ReadAhead/Background / ReadAhead/Sync", cost("ReadAhead/Background"), cost("ReadAhead/Sync"), 0.6)
    handoff = cost("ReadAhead/Handoff")
    if (handoff >= 0 && encoder > 0)
        printf "  per packet: Handoff %.0f ns, PassThrough/Encoder %.1f ns\n", handoff, encoder
    ratioRow("ReadAhead/Handoff / PassThrough/Encoder", handoff, encoder, 40)
    ratioRow("Background/SlowConsumer / ConsumerAlone", cost("ReadAhead/Background/SlowConsumer"), cost("ReadAhead/Sync/ConsumerAlone"), 1.05)
    ratioRow("Background/SlowProducer / ProducerAlone", cost("ReadAhead/Background/SlowProducer"), cost("ReadAhead/Sync/ProducerAlone"), 1.05)
    backgroundAllocs = 0; backgroundRuns = 0
    for (name in allocsPerPacket)
        if (name ~ /^ReadAhead\/(Background|Handoff)/) { backgroundAllocs += allocsPerPacket[name]; backgroundRuns++ }
    if (backgroundRuns > 0)
        allocRow("allocs_per_packet, background path", backgroundAllocs)
    else
        row("allocs_per_packet, background path", "n/a", "0", "not measured")
    # One core: reported, no goal (two threads on one core cannot overlap their work).
    oneHandoff = cost("1core:ReadAhead/Handoff")
    if (oneHandoff >= 0) {
        printf "  one core: Handoff %.0f ns per packet, Background / Sync %.2f, SlowConsumer / ConsumerAlone %.2f, SlowProducer / ProducerAlone %.2f\n",
            oneHandoff, cost("1core:ReadAhead/Background") / cost("1core:ReadAhead/Sync"),
            cost("1core:ReadAhead/Background/SlowConsumer") / cost("1core:ReadAhead/Sync/ConsumerAlone"),
            cost("1core:ReadAhead/Background/SlowProducer") / cost("1core:ReadAhead/Sync/ProducerAlone")
    }

    small = cost("PassThrough/Scaling/1000"); middle = cost("PassThrough/Scaling/10000"); large = cost("PassThrough/Scaling/100000")
    if (small > 0 && middle > 0 && large > 0) {
        low = small; high = small
        if (middle < low) low = middle; if (middle > high) high = middle
        if (large < low) low = large; if (large > high) high = large
        printf "  per packet: Scaling 1k %.1f ns, 10k %.1f ns, 100k %.1f ns\n", small, middle, large
        ratioRow("scaling, slowest / fastest per packet", high, low, 1.2)
        scaledAllocs = 0
        for (name in allocsPerPacket) if (name ~ /^PassThrough\/Scaling\//) scaledAllocs += allocsPerPacket[name]
        allocRow("allocs_per_packet, scaling runs", scaledAllocs)
    } else
        row("scaling, slowest / fastest per packet", "n/a", "<= 1.2", "not measured")

    repairAllocs = -1
    for (name in allocsPerPacket) if (name ~ /^TimestampRepair\//) repairAllocs = (repairAllocs < 0 ? 0 : repairAllocs) + allocsPerPacket[name]
    if (repairAllocs >= 0)
        allocRow("allocs_per_packet, timestamp repair", repairAllocs)
    else
        row("allocs_per_packet, timestamp repair", "n/a", "0", "not measured")

    for (name in errorName) row(name, "error", "", "no")

    if (tools == 0)
        row("lossless-remux vs ffmpeg -c copy", "n/a", "<= 0.7", "not measured")
    for (i = 1; i <= tools; i++) {
        what = toolPeer[i] == "plain" ? "--read-ahead / plain" : toolPeer[i] == "verify-plain" ? "--verify / plain" : "tool / " toolPeer[i]
        label = (toolFigure[i] == "rss" ? "peak RSS " : toolFigure[i] == "cpu" ? "cpu " : "") what ", " toolName[i] " -> " toolOutput[i]
        if (toolMet[i] == "skipped") {
            row(label, "skipped", "", "not measured")
            printf "  %-62s %s\n", "", toolGoal[i]
            continue
        }
        if (toolMet[i] == "no data") {
            row(label, "n/a", toolGoal[i], "no data")
            printf "  %-62s %s\n", "", "a side gave no figure (CPU time 0.00 s, or no peak RSS)"
            continue
        }
        row(label, sprintf("%.2f", toolRatio[i]), toolGoal[i], toolMet[i])
        if (toolFigure[i] == "rss")
            printf "  %-62s %14s\n", "", sprintf("%d / %d kB", toolKb[i], peerKb[i])
        else if (toolFigure[i] == "cpu")
            printf "  %-62s %14s\n", "", sprintf("%.3f s vs %.3f s", toolCpu[i], peerCpu[i])
        else
            printf "  %-62s %14s\n", "  (median of " toolPairs[i] " pairs)", sprintf("%.3f s vs %.3f s", toolSeconds[i], peerSeconds[i])
    }
    if (failed) printf "%d goal(s) not met: %s", failed, failedNames
    else printf "all measured goals met"
    printf "%s\n", unmeasured ? sprintf("; %d not measured", unmeasured) : ""
    exit (failed > 0)
}
