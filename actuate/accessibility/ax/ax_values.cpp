#include "actuate/accessibility/ax/ax_values.h"

#include "common/appkit/cf_text.h"

namespace orv::actuate::ax {

AxValue axValueOf(CFTypeRef value, const ElementWrapper& wrap) {
    if (value == nullptr) {
        return std::monostate{};
    }
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
    }
    if (type == CFStringGetTypeID()) {
        if (auto text = appkit::utf8Text(static_cast<CFStringRef>(value))) {
            return std::move(*text);
        }
        return std::monostate{};
    }
    if (type == AXUIElementGetTypeID()) {
        return wrap(static_cast<AXUIElementRef>(value));
    }
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        std::vector<AxElementRef> elements;
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            const void* entry = CFArrayGetValueAtIndex(array, i);
            const bool isElement = entry != nullptr && CFGetTypeID(entry) == AXUIElementGetTypeID();
            elements.push_back(isElement ? wrap(static_cast<AXUIElementRef>(entry)) : nullptr);
        }
        return elements;
    }
    return std::monostate{};
}

CFTypeRef createCfValue(const AxValue& value,
                        const std::function<AXUIElementRef(const AxElementRef&)>& elementOf) {
    if (const bool* flag = std::get_if<bool>(&value)) {
        return CFRetain(*flag ? kCFBooleanTrue : kCFBooleanFalse);
    }
    if (const std::string* text = std::get_if<std::string>(&value)) {
        return appkit::createCfString(*text);
    }
    if (const AxElementRef* element = std::get_if<AxElementRef>(&value)) {
        AXUIElementRef ref = *element ? elementOf(*element) : nullptr;
        return ref ? CFRetain(ref) : nullptr;
    }
    return nullptr;
}

}  // namespace orv::actuate::ax
