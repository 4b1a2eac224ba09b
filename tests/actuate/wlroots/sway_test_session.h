// What the sway tests add to the X11 tests' pieces: a session with sway, the input
// fixture as a native Wayland client, and where sway placed a client's window.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/actuate/x11/x11_test_session.h"

namespace orv::testing {

// sway alone (no X server), with a session bus and, when asked, the accessibility bus.
std::unique_ptr<DesktopSession> startSwaySession(bool accessibility, std::string* error);

// The session's environment for a GTK client that must speak Wayland.
std::vector<std::string> waylandClientEnvironment(const DesktopSession& session);

// The screen position, in sway's layout coordinates, of the top-left corner of the
// content of the window that process `pid` shows; nothing when sway lists none.
std::optional<std::pair<double, double>> windowContentOrigin(DesktopSession& session, pid_t pid);

// The centre of one of the widgets the fixture's ready line names, in layout
// coordinates: on Wayland the fixture's "root" rectangles are window-relative.
std::optional<std::pair<double, double>> widgetCentre(DesktopSession& session,
                                                      const InputFixture& fixture,
                                                      const std::string& widget);

}  // namespace orv::testing
