#include "actuate/accessibility/atspi/atspi_prefetch.h"

#include "actuate/accessibility/atspi/atspi_roles.h"
#include "common/unicode.h"

namespace orv::actuate::atspi {

namespace {

constexpr const char* kCachePath = "/org/a11y/atspi/cache";

bool blank(const Field<std::string>& field) {
    return !field.known() || trimWhitespaceAndNewlines(field.value).empty();
}

class Pipeline {
  public:
    Pipeline(AtspiTree& tree, const AxPrefetchScope& scope, std::size_t maxObjects)
        : tree_(tree), scope_(scope), maxObjects_(maxObjects) {}

    void visit(const ObjectRef& object, std::int64_t depth) {
        if (depth > scope_.maxDepth || visited_ >= maxObjects_) {
            return;
        }
        ++visited_;
        NodeData& node = tree_.data(object);
        then(object, node, Request::kRole, [this, object, &node] { roleKnown(object, node); });
        then(object, node, Request::kChildren, [this, &node, depth] {
            if (node.children.known()) {
                for (const ObjectRef& child : node.children.value) {
                    visit(child, depth + 1);
                }
            }
        });
    }

  private:
    // Runs `next` once the request's fields are filled, sending the request if needed.
    template <typename Next>
    void then(const ObjectRef& object, NodeData& node, Request request, Next next) {
        if (isFetched(node, request)) {
            next();
            return;
        }
        tree_.bus()->send(requestMessage(object, request), tree_.timeoutMs(),
                          [request, &node, next](DBusMessage* reply) {
                              applyReply(request, reply, node);
                              next();
                          });
    }

    void roleKnown(const ObjectRef& object, NodeData& node) {
        if (!node.role.known()) {
            return;
        }
        RoleNeeds needs = roleNeeds(node.role.value);
        auto pending = std::make_shared<int>(1);
        auto oneDone = [this, object, &node, pending] {
            if (--*pending == 0) {
                roleNameKnown(object, node);
            }
        };
        if (needs.states) {
            ++*pending;
            then(object, node, Request::kStates, oneDone);
        }
        if (needs.interfaces) {
            ++*pending;
            then(object, node, Request::kInterfaces, oneDone);
        }
        if (needs.attributes) {
            ++*pending;
            then(object, node, Request::kAttributes, oneDone);
        }
        oneDone();
    }

    // The element is listed when its role is one of the scope's: what naming it and
    // its enabled state read.
    void roleNameKnown(const ObjectRef& object, NodeData& node) {
        if (!scope_.roles || !scope_.roles->count(axRoleName(node))) {
            return;
        }
        then(object, node, Request::kStates, [] {});
        then(object, node, Request::kProperties, [this, object, &node] {
            if (blank(node.name) && blank(node.description) && blank(node.help)) {
                then(object, node, Request::kAttributes, [] {});
            }
        });
    }

    AtspiTree& tree_;
    const AxPrefetchScope& scope_;
    std::size_t maxObjects_;
    std::size_t visited_ = 0;
};

}  // namespace

bool bulkRead(AtspiTree& tree, const ObjectRef& anyObjectOfTheApplication) {
    ObjectRef cache{anyObjectOfTheApplication.bus, kCachePath};
    Message reply =
        tree.call(methodCall(cache.bus, cache.path, "org.a11y.atspi.Cache", "GetItems"));
    if (!reply) {
        return false;
    }
    auto items = readCacheItems(reply.get());
    if (!items) {
        return false;
    }
    for (auto& [object, fetched] : *items) {
        NodeData& node = tree.data(object);
        auto take = [](auto& mine, auto& theirs) {
            if (mine.unknown() && theirs.known()) {
                mine = std::move(theirs);
            }
        };
        take(node.role, fetched.role);
        take(node.states, fetched.states);
        take(node.interfaces, fetched.interfaces);
        take(node.name, fetched.name);
        take(node.description, fetched.description);
        take(node.children, fetched.children);
    }
    return true;
}

void pipelinedFetch(AtspiTree& tree, const ObjectRef& root, const AxPrefetchScope& scope,
                    std::size_t maxObjects) {
    if (!tree.bus() || !tree.keepsReads()) {
        return;
    }
    Pipeline pipeline(tree, scope, maxObjects);
    pipeline.visit(root, 0);
    tree.bus()->runBatch();
}

}  // namespace orv::actuate::atspi
