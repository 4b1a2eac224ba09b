#include "actuate/fields.h"

namespace orv::actuate {

double numberField(const Json& command, std::string_view key, double fallback) {
    auto it = command.find(key);
    if (it == command.end() || !it->is_number()) {
        return fallback;
    }
    return it->get<double>();
}

std::int64_t integerField(const Json& command, std::string_view key, std::int64_t fallback) {
    auto it = command.find(key);
    if (it == command.end()) {
        return fallback;
    }
    return integralValue(*it).value_or(fallback);
}

std::string textField(const Json& command, std::string_view key, std::string_view fallback) {
    return stringField(command, key).value_or(std::string(fallback));
}

}  // namespace orv::actuate
