#include "listen/capture/pipewire/input_port_pool.h"

namespace orv::listen::pipewire {

bool InputPortPool::addPort(PortSide side, std::uint32_t portId) {
    return ports_.try_emplace(portId, Entry{side, 0}).second;
}

bool InputPortPool::hasBothSides() const {
    bool left = false, right = false;
    for (const auto& [id, entry] : ports_) {
        left = left || entry.side == PortSide::left;
        right = right || entry.side == PortSide::right;
    }
    return left && right;
}

std::optional<std::uint32_t> InputPortPool::take(PortSide side) {
    Entry* best = nullptr;
    std::uint32_t bestId = 0;
    for (auto& [id, entry] : ports_) {
        if (entry.side == side && entry.links < linksPerPort_ &&
            (best == nullptr || entry.links < best->links)) {
            best = &entry;
            bestId = id;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    ++best->links;
    return bestId;
}

void InputPortPool::release(std::uint32_t portId) {
    auto it = ports_.find(portId);
    if (it != ports_.end() && it->second.links > 0) {
        --it->second.links;
    }
}

std::size_t InputPortPool::linksInto(std::uint32_t portId) const {
    auto it = ports_.find(portId);
    return it == ports_.end() ? 0 : it->second.links;
}

}  // namespace orv::listen::pipewire
