#include "listen/capture/pulseaudio/monitor_mix.h"

#include <algorithm>

namespace orv::listen::pulseaudio {

void MonitorMix::addSource(std::uint32_t id) {
    written_.emplace(id, taken_);
}

void MonitorMix::removeSource(std::uint32_t id) {
    written_.erase(id);
}

void MonitorMix::write(std::uint32_t id, const float* interleaved, std::size_t frames) {
    auto source = written_.find(id);
    if (source == written_.end()) {
        return;
    }
    std::uint64_t& end = source->second;
    end = std::max(end, taken_);
    const std::size_t offset = static_cast<std::size_t>(end - taken_) * 2;
    if (pending_.size() < offset + frames * 2) {
        pending_.resize(offset + frames * 2, 0.f);
    }
    for (std::size_t i = 0; i < frames * 2; ++i) {
        pending_[offset + i] += interleaved[i];
    }
    end += frames;
}

std::vector<float> MonitorMix::take() {
    std::uint64_t ready = taken_ + pending_.size() / 2;
    if (!written_.empty()) {
        std::uint64_t slowest = UINT64_MAX;
        std::uint64_t furthest = 0;
        for (const auto& [id, end] : written_) {
            slowest = std::min(slowest, end);
            furthest = std::max(furthest, end);
        }
        ready = std::max(slowest, furthest > maxLeadFrames_ ? furthest - maxLeadFrames_ : 0);
    }
    if (ready <= taken_) {
        return {};
    }
    const std::size_t count = static_cast<std::size_t>(ready - taken_) * 2;
    std::vector<float> frames(pending_.begin(), pending_.begin() + count);
    pending_.erase(pending_.begin(), pending_.begin() + count);
    taken_ = ready;
    return frames;
}

}  // namespace orv::listen::pulseaudio
