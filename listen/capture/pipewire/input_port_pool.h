// The capture node's input ports and how many links each one takes. PipeWire mixes
// every link into an input port in a mixer of fixed size (128 inputs in the PipeWire
// this runs on; a link past that fails in our own process), so a target with many
// streams needs more ports: the pool hands out a port of the asked side that has room,
// and says when none has, so that the capture node adds a pair.
//
// Plain bookkeeping, with no PipeWire in it; the linker uses it on the loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace orv::listen::pipewire {

enum class PortSide { left, right };

class InputPortPool {
  public:
    explicit InputPortPool(std::size_t linksPerPort) : linksPerPort_(linksPerPort) {}

    // A port of the capture node, by its global id; false (and nothing changed) when it
    // is already there.
    bool addPort(PortSide side, std::uint32_t portId);
    bool hasBothSides() const;
    std::size_t portCount() const { return ports_.size(); }

    // A port of `side` with room for one more link, counted as taken; the port with the
    // fewest links first, so that links spread over the ports there are. Nullopt when
    // every port of that side is full (or there is none).
    std::optional<std::uint32_t> take(PortSide side);
    // A link into `portId` is gone. Unknown ports are ignored.
    void release(std::uint32_t portId);
    std::size_t linksInto(std::uint32_t portId) const;

  private:
    struct Entry {
        PortSide side;
        std::size_t links = 0;
    };
    std::size_t linksPerPort_;
    std::map<std::uint32_t, Entry> ports_;
};

}  // namespace orv::listen::pipewire
