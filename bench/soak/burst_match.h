// Matches the speech segments of a capture against the bursts the player was scheduled
// to play, and explains every mismatch from the captured audio itself.
//
// A burst split into two segments is only the gate's fault when the audio it judged
// quiet was not: when the PCM in the gap is quiet too, the audio arrived quiet (the
// player or the graph missed its deadline and the graph mixed silence), which the
// capture reports faithfully. Gaps of that kind are counted apart from failures.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::soak {

struct Segment {
    std::int64_t startMs = 0;  // "atMs" of "speechStart"
    std::int64_t endMs = 0;    // "atMs" of the "speechEnd" that follows it
};

struct QuietGap {
    std::int64_t fromMs = 0;      // capture time: the "speechEnd" (end of the last loud window)
    std::int64_t toMs = 0;        // the next "speechStart"
    double loudestWindowRms = 0;  // of 50 ms windows in the gap, on the [-1, 1) scale
};

struct BurstReport {
    std::int64_t offsetMs = 0;           // schedule time of capture time 0, as fitted
    int inside = 0;                      // bursts wholly inside the capture
    int oneSegment = 0;                  // of those, matched by exactly one segment
    int missed = 0;                      // of those, matched by none
    int spurious = 0;                    // segments that match no burst at all
    std::vector<QuietGap> upstreamGaps;  // splits over audio that arrived quiet
    std::vector<QuietGap> gateGaps;      // splits over audio that was loud: a fault
};

// `onsetsMs`/`endsMs`: the bursts on the player's clock; `leadMs`: roughly how long the
// player had played when the capture's first sample was taken (refined here from the
// segments); `hangoverMs`: the gate's quiet time before a segment ends; `pcm`: the
// whole capture at `rate` Hz, whose 50 ms windows from sample 0 are the gate's;
// `quietRms`: the gate's threshold.
BurstReport matchBursts(const std::vector<std::int64_t>& onsetsMs,
                        const std::vector<std::int64_t>& endsMs,
                        const std::vector<Segment>& segments, std::int64_t leadMs,
                        std::int64_t hangoverMs, const std::vector<std::int16_t>& pcm, int rate,
                        double quietRms);

}  // namespace orv::soak
