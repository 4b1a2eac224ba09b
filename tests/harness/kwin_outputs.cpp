#include "tests/harness/kwin_outputs.h"

#include <wayland-client.h>

#include <cstring>
#include <list>

#include "common/desktop/kwin/wayland_display.h"
#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

namespace orv::testing::detail {
namespace {

struct Placement {
    kde_output_management_v2* management = nullptr;
    std::list<kde_output_device_v2*> devices;  // in the registry's order
    enum class Outcome { waiting, applied, failed } outcome = Outcome::waiting;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    auto* placement = static_cast<Placement*>(data);
    if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0 &&
        !placement->management) {
        placement->management = static_cast<kde_output_management_v2*>(
            wl_registry_bind(registry, name, &kde_output_management_v2_interface, 1));
    } else if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
        // No listener: the device's events are not needed, only the object.
        placement->devices.push_back(static_cast<kde_output_device_v2*>(
            wl_registry_bind(registry, name, &kde_output_device_v2_interface, 1)));
    }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {global, globalRemove};

void applied(void* data, kde_output_configuration_v2*) {
    static_cast<Placement*>(data)->outcome = Placement::Outcome::applied;
}
void failed(void* data, kde_output_configuration_v2*) {
    static_cast<Placement*>(data)->outcome = Placement::Outcome::failed;
}
const kde_output_configuration_v2_listener CONFIGURATION_LISTENER = {applied, failed};

}  // namespace

bool placeKwinOutputs(const std::string& socketPath, const std::vector<OutputPosition>& positions,
                      std::string* error) {
    wl_display* display = desktop::kwin::connectWaylandSocket(socketPath);
    if (!display) {
        *error = "cannot connect to KWin at " + socketPath;
        return false;
    }
    Placement placement;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &placement);
    bool ok = desktop::kwin::roundtripBounded(display, nullptr);
    if (!ok || !placement.management) {
        *error = "KWin offers no kde_output_management_v2";
        ok = false;
    } else if (placement.devices.size() != positions.size()) {
        *error = "KWin lists " + std::to_string(placement.devices.size()) +
                 " output devices, and " + std::to_string(positions.size()) +
                 " positions were given";
        ok = false;
    }
    kde_output_configuration_v2* configuration = nullptr;
    if (ok) {
        configuration = kde_output_management_v2_create_configuration(placement.management);
        kde_output_configuration_v2_add_listener(configuration, &CONFIGURATION_LISTENER,
                                                 &placement);
        auto position = positions.begin();
        for (kde_output_device_v2* device : placement.devices) {
            kde_output_configuration_v2_position(configuration, device, position->x, position->y);
            ++position;
        }
        kde_output_configuration_v2_apply(configuration);
        // KWin answers with applied or failed once the outputs have moved; a few round
        // trips give it the time, each of them bounded.
        for (int i = 0; i < 5 && placement.outcome == Placement::Outcome::waiting && ok; ++i) {
            ok = desktop::kwin::roundtripBounded(display, nullptr);
        }
        if (placement.outcome != Placement::Outcome::applied) {
            *error = placement.outcome == Placement::Outcome::failed
                         ? "KWin refused the output positions"
                         : "KWin did not say whether it applied the output positions";
            ok = false;
        }
        kde_output_configuration_v2_destroy(configuration);
    }
    for (kde_output_device_v2* device : placement.devices) {
        kde_output_device_v2_destroy(device);
    }
    if (placement.management) {
        kde_output_management_v2_destroy(placement.management);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return ok;
}

}  // namespace orv::testing::detail
