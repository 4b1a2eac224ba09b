#include "listen/capture/pipewire/pipewire_error.h"

#include <errno.h>
#include <pipewire/core.h>
#include <string.h>

namespace orv::listen::pipewire {

PlatformError pipeWireError(int code, const std::string& what) {
    PlatformError error;
    error.domain = PIPEWIRE_ERROR_DOMAIN;
    error.code = code;
    error.localizedDescription = what;
    if (code < 0) {
        error.localizedDescription += ": ";
        error.localizedDescription +=
            strerrordesc_np(-code) ? strerrordesc_np(-code) : "unknown error";
    }
    error.fullDescription = "Error Domain=" + error.domain + " Code=" + std::to_string(code) +
                            " \"" + error.localizedDescription +
                            "\" UserInfo={NSLocalizedDescription=" + error.localizedDescription +
                            "}";
    return error;
}

bool coreErrorEndsConnection(std::uint32_t id, int res) {
    return id == PW_ID_CORE && res != -ENOENT;
}

}  // namespace orv::listen::pipewire
