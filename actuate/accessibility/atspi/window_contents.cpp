#include "actuate/accessibility/atspi/window_contents.h"

#include <thread>
#include <vector>

namespace orv::actuate::atspi {

namespace {

// Whether the window's children, read now and not kept (the walk must see them as they
// are after the wait), are only the null object.
bool holdsOnlyTheNullObject(AtspiTree& tree, const ObjectRef& window) {
    Message reply = tree.call(window, Request::kChildren);
    return listsOnlyNullChildren(reply.get());
}

}  // namespace

bool bringOutWindowContents(AtspiTree& tree, const ObjectRef& application,
                            std::chrono::milliseconds wait) {
    // The windows and their counts of children are what the walk reads first anyway:
    // with kept reads they are read once for both.
    NodeData& app = tree.data(application);
    tree.ensure(application, app, Request::kChildren);
    if (!app.children.known()) {
        return true;
    }
    const std::vector<ObjectRef> windows = app.children.value;
    // Only the children of a window with few enough for one reply (MANY_CHILDREN) are
    // read: a toolkit takes long to list many.
    std::vector<ObjectRef> empty;
    for (const ObjectRef& window : windows) {
        NodeData& data = tree.data(window);
        tree.ensure(window, data, Request::kChildCount);
        bool few = data.childCount.known() && data.childCount.value > 0 &&
                   data.childCount.value <= MANY_CHILDREN;
        if (few && holdsOnlyTheNullObject(tree, window)) {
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
