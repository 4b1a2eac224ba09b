#include "actuate/accessibility/atspi/window_contents.h"

#include <thread>
#include <vector>

namespace orv::actuate::atspi {

namespace {

// Whether the window's children are read and are only the null object.
bool holdsOnlyTheNullObject(AtspiTree& tree, const ObjectRef& window) {
    Message reply = tree.call(window, Request::kChildren);
    return listsOnlyNullChildren(reply.get());
}

}  // namespace

bool bringOutWindowContents(AtspiTree& tree, const ObjectRef& application,
                            std::chrono::milliseconds wait) {
    Message reply = tree.call(application, Request::kChildren);
    std::optional<std::vector<ObjectRef>> windows = readChildren(reply.get());
    if (!windows) {
        return true;
    }
    std::vector<ObjectRef> empty;
    for (const ObjectRef& window : *windows) {
        if (holdsOnlyTheNullObject(tree, window)) {
            empty.push_back(window);
        }
    }
    if (empty.empty()) {
        return true;
    }
    // The reply is not needed: the read itself is what turns the contents on.
    for (const ObjectRef& window : empty) {
        tree.call(window, Request::kAttributes);
    }
    // The application builds the contents on its own time; the tree's deadline and its
    // time-outs bound every read, and `wait` bounds them all.
    auto until = std::chrono::steady_clock::now() + wait;
    while (!empty.empty()) {
        std::this_thread::sleep_for(WINDOW_CONTENTS_INTERVAL);
        std::erase_if(
            empty, [&](const ObjectRef& window) { return !holdsOnlyTheNullObject(tree, window); });
        if (std::chrono::steady_clock::now() >= until || tree.requestTimeoutMs() <= 0) {
            break;
        }
    }
    return empty.empty();
}

}  // namespace orv::actuate::atspi
