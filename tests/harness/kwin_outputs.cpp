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
    std::list<wl_proxy*> handedOver;           // objects the devices' events created
    enum class Outcome { waiting, applied, failed } outcome = Outcome::waiting;
};

// A device's events are not needed, but libwayland creates the objects some of them
// hand over (its modes) whether or not anyone listens: they are kept to be destroyed.
int keepHandedOver(const void*, void* target, std::uint32_t, const wl_message* message,
                   wl_argument* arguments) {
    auto* kept =
        static_cast<std::list<wl_proxy*>*>(wl_proxy_get_user_data(static_cast<wl_proxy*>(target)));
    int index = 0;
    for (const char* type = message->signature; *type; ++type) {
        if ((*type >= '0' && *type <= '9') || *type == '?') {
            continue;  // a version or nullable mark, not an argument
        }
        if (*type == 'n' && arguments[index].o) {
            kept->push_back(reinterpret_cast<wl_proxy*>(arguments[index].o));
        }
        ++index;
    }
    return 0;
}

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    auto* placement = static_cast<Placement*>(data);
    if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0 &&
        !placement->management) {
        placement->management = static_cast<kde_output_management_v2*>(
            wl_registry_bind(registry, name, &kde_output_management_v2_interface, 1));
    } else if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
        auto* device = static_cast<kde_output_device_v2*>(
            wl_registry_bind(registry, name, &kde_output_device_v2_interface, 1));
        wl_proxy_add_dispatcher(reinterpret_cast<wl_proxy*>(device), keepHandedOver, nullptr,
                                &placement->handedOver);
        placement->devices.push_back(device);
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
    for (wl_proxy* object : placement.handedOver) {
        wl_proxy_destroy(object);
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
