#include "listen/capture/pipewire/pipewire_error.h"

#include <errno.h>
#include <pipewire/core.h>
#include <string.h>

#include "listen/capture/platform_error.h"

namespace orv::listen::pipewire {

PlatformError pipeWireError(int code, const std::string& what) {
    std::string description = what;
    if (code < 0) {
        description += ": ";
        description += strerrordesc_np(-code) ? strerrordesc_np(-code) : "unknown error";
    }
    return makePlatformError(PIPEWIRE_ERROR_DOMAIN, code, description);
}

bool coreErrorEndsConnection(std::uint32_t id, int res) {
    return id == PW_ID_CORE && res != -ENOENT;
}

}  // namespace orv::listen::pipewire
