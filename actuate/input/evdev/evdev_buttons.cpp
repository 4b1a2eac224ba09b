#include "actuate/input/evdev/evdev_buttons.h"

#include <linux/input-event-codes.h>

namespace orv::actuate::evdev {

std::uint32_t buttonCode(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return BTN_LEFT;
        case MouseButton::right:
            return BTN_RIGHT;
        case MouseButton::center:
            return BTN_MIDDLE;
    }
    return BTN_MIDDLE;
}

}  // namespace orv::actuate::evdev
