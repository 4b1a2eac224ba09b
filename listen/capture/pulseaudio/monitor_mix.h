// Sums the record streams of several sink inputs into one stereo timeline. PulseAudio
// delivers each record stream on its own schedule, so the mix hands out only the frames
// that every source has written; a source that falls more than `maxLeadFrames` behind the
// one furthest ahead (a stream that has not started yet, one the server holds back) stops
// holding the others: the mix moves on without it, and what it writes for frames already
// handed out goes to the next frames instead.
//
// A source joins at the end of what has been handed out. With one source every frame it
// writes is handed out at once. Plain data structure: the caller serialises its calls.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace orv::listen::pulseaudio {

class MonitorMix {
  public:
    explicit MonitorMix(std::uint64_t maxLeadFrames) : maxLeadFrames_(maxLeadFrames) {}

    void addSource(std::uint32_t id);
    // What the source wrote and was not yet handed out is still handed out.
    void removeSource(std::uint32_t id);
    bool hasSource(std::uint32_t id) const { return written_.count(id) != 0; }

    // `frames` interleaved stereo frames of source `id`; ignored for an unknown source.
    void write(std::uint32_t id, const float* interleaved, std::size_t frames);

    // The interleaved stereo frames that are complete now (possibly none).
    std::vector<float> take();

  private:
    std::uint64_t maxLeadFrames_;
    std::uint64_t taken_ = 0;                         // frames handed out so far
    std::map<std::uint32_t, std::uint64_t> written_;  // each source's end, in frames
    std::deque<float> pending_;                       // frames from `taken_` on, interleaved
};

}  // namespace orv::listen::pulseaudio
