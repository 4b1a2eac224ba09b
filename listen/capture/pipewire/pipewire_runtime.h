// The PipeWire client library, set up once per process, and the consent check.
#pragma once

namespace orv::listen::pipewire {

// Initialises the library once and silences its own logging: back ends report only
// through the program's diagnostic lines.
void ensurePipeWire();

// Whether the PipeWire daemon accepts a connection from this process and answers a
// round trip within a short bound.
bool daemonAcceptsConnection();

}  // namespace orv::listen::pipewire
