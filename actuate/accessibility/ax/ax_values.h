// Attribute values between CoreFoundation types and the interface's AxValue.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <functional>

#include "actuate/accessibility/accessibility_service.h"

namespace orv::actuate::ax {

// Makes the interface's handle for an element read from a value; it retains `element`.
using ElementWrapper = std::function<AxElementRef(AXUIElementRef element)>;

// A boolean, a string, an element or an array of elements; any other value is absent. An
// array entry that is not an element becomes a null handle, so that the array does not
// read as an array of elements.
AxValue axValueOf(CFTypeRef value, const ElementWrapper& wrap);

// A new reference (the caller releases it) for a boolean, a string or an element given
// by `elementOf`; null for any other value, or a string that is not UTF-8.
CFTypeRef createCfValue(const AxValue& value,
                        const std::function<AXUIElementRef(const AxElementRef&)>& elementOf);

}  // namespace orv::actuate::ax
