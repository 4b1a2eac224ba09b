#include "listen/capture/platform_error.h"

namespace orv::listen {

PlatformError makePlatformError(const std::string& domain, std::int64_t code,
                                const std::string& localizedDescription) {
    PlatformError error;
    error.domain = domain;
    error.code = code;
    error.localizedDescription = localizedDescription;
    error.fullDescription = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
                            localizedDescription +
                            "\" UserInfo={NSLocalizedDescription=" + localizedDescription + "}";
    return error;
}

}  // namespace orv::listen
