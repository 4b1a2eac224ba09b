// The consent check of the PipeWire back end: this user's daemon accepts us.
#pragma once

#include "common/pipewire/pipewire_client.h"

namespace orv::listen::pipewire {

// The client library's one set-up per process, shared with orv-actuate.
using orv::pipewire::ensurePipeWire;

// Whether this user's PipeWire daemon (orv::pipewire::connectOwnDaemon's rule) accepts a
// connection from this process and answers a round trip within a short bound. Why not,
// on a diagnostic line.
bool daemonAcceptsConnection();

}  // namespace orv::listen::pipewire
