#include "actuate/accessibility/atspi/atspi_prefetch.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "actuate/accessibility/atspi/atspi_roles.h"
#include "common/unicode.h"

namespace orv::actuate::atspi {

namespace {

constexpr const char* CACHE_PATH = "/org/a11y/atspi/cache";

bool blank(const Field<std::string>& field) {
    return !field.known() || trimWhitespaceAndNewlines(field.value).empty();
}

// Fetches objects in the order the walk visits them (depth first, children in order),
// with a window of objects in flight at once, and stops taking new objects once enough
// named elements of the listed roles are in to fill the walk's list.
class Pipeline {
  public:
    Pipeline(AtspiTree& tree, const AxPrefetchScope& scope, std::size_t maxObjects)
        : tree_(tree), scope_(scope), maxObjects_(maxObjects) {}

    void start(const ObjectRef& root) {
        queue_.push_back({root, 0, std::nullopt});
        pump();
    }

  private:
    static constexpr std::size_t WINDOW = 48;  // objects in flight
    // Children read in one reply: at least this many, else as many as make this many
    // steps along the child list (80 from a list of 3200).
    static constexpr std::int64_t MIN_CHILDREN_PER_REPLY = 8;
    static constexpr std::int64_t CHILD_STEPS_PER_REPLY = 256000;

    struct Visit {
        ObjectRef object;
        std::int64_t depth;
        std::optional<ChildSlot> slot;  // a child read one at a time: its object comes first
        // With `slot`: not one child but the children of slot.parent from slot.index on,
        // still to be read in one reply (readChildrenFrom).
        bool moreChildren = false;
        std::int32_t childCount = 0;
    };

    // One object being fetched: its requests still out, and whether it will be listed.
    struct Work {
        ObjectRef object;
        NodeData* node;
        std::int64_t depth;
        int outstanding = 0;
        bool listed = false;
    };

    void pump() {
        // Objects whose facts are all known already finish at once, inside this loop:
        // the loop goes on with the next one instead of pumping again from inside.
        if (pumping_) {
            return;
        }
        pumping_ = true;
        // Objects in flight may each be listed: taking more than the list can hold
        // would fetch objects the walk never reaches.
        while (inFlight_ < WINDOW && !queue_.empty() && visited_ < maxObjects_ &&
               !tree_.ranOutOfTime() && !readingChildren_ &&
               listed_ + static_cast<std::int64_t>(inFlight_) < scope_.maxListed) {
            Visit next = std::move(queue_.front());
            queue_.pop_front();
            if (next.depth > scope_.maxDepth) {
                continue;
            }
            if (next.moreChildren) {
                readChildrenFrom(next);
                continue;
            }
            ++visited_;
            ++inFlight_;
            auto work = std::make_shared<Work>(Work{next.object, nullptr, next.depth});
            ++work->outstanding;  // held until the first requests are sent
            if (next.slot) {
                findChild(work, *next.slot);
            } else {
                fetch(work);
            }
            done(work);
        }
        pumping_ = false;
    }

    // The states first: a hidden object is neither listed nor entered by the walk, so
    // nothing else of it or below it is fetched.
    void fetch(const std::shared_ptr<Work>& work) {
        work->node = &tree_.data(work->object);
        then(work, Request::kStates, [this, work] {
            if (isThereForTheUser(*work->node)) {
                fetchShown(work);
            }
        });
    }

    void fetchShown(const std::shared_ptr<Work>& work) {
        then(work, Request::kRole, [this, work] { roleKnown(work); });
        if (isFetched(*work->node, Request::kChildren)) {
            queueChildren(*work);
            return;
        }
        then(work, Request::kChildCount, [this, work] {
            switch (childrenRead(*work->node)) {
                case ChildrenRead::kNone:
                    work->node->children.set(std::vector<ObjectRef>{});
                    return;
                case ChildrenRead::kOneByOne:
                    queueSlots(*work);
                    return;
                case ChildrenRead::kInOneReply:
                    then(work, Request::kChildren, [this, work] { queueChildren(*work); });
                    return;
            }
        });
    }

    // The child in `slot` first, then its facts as for any object.
    void findChild(const std::shared_ptr<Work>& work, const ChildSlot& slot) {
        if (const std::optional<ObjectRef>* kept = tree_.keptChild(slot)) {
            if (*kept) {
                work->object = **kept;
                fetch(work);
            }
            return;
        }
        int timeoutMs = tree_.requestTimeoutMs();
        if (timeoutMs <= 0) {
            return;
        }
        ++work->outstanding;
        tree_.busFor(*slot.parent)
            ->send(childAtIndexMessage(slot), timeoutMs, [this, work, slot](DBusMessage* reply) {
                std::optional<ObjectRef> child = readChild(reply);
                tree_.keepChild(slot, child);
                if (child) {
                    work->object = std::move(*child);
                    fetch(work);
                }
                done(work);
            });
    }

    void queueChildren(const Work& work) {
        if (work.node->children.known()) {
            const auto& children = work.node->children.value;
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                queue_.push_front({*it, work.depth + 1, std::nullopt});
            }
        }
    }

    void queueSlots(const Work& work) {
        auto parent = std::make_shared<const ObjectRef>(work.object);
        queue_.push_front({ObjectRef{}, work.depth + 1, ChildSlot{parent, 0}, true,
                           std::min(work.node->childCount.value, MAX_CHILDREN)});
    }

    // The children of `more.slot->parent` from `more.slot->index` on: as many in one
    // reply as the list may still take, the rest after them again, where the application
    // answers such a read; else one visit per child, each read with GetChildAtIndex.
    // The pipeline takes no other object until the reply is in, so that the children
    // take the place in walk order that `more` had.
    void readChildrenFrom(const Visit& more) {
        const ChildSlot& from = *more.slot;
        // Toolkits that walk the child list for every child take time that grows with
        // the count and the list's length: fewer per reply from longer lists keeps one
        // reply well inside a request's time-out.
        std::int64_t perReply = std::min<std::int64_t>(scope_.maxListed - listed_,
                                                       CHILD_STEPS_PER_REPLY / more.childCount);
        std::int32_t wanted = static_cast<std::int32_t>(
            std::min<std::int64_t>(more.childCount - from.index,
                                   std::max<std::int64_t>(perReply, MIN_CHILDREN_PER_REPLY)));
        std::optional<ObjectRef> previous;
        if (from.index > 0) {
            const std::optional<ObjectRef>* kept = tree_.keptChild({from.parent, from.index - 1});
            previous = kept ? *kept : std::nullopt;
        }
        int timeoutMs = tree_.requestTimeoutMs();
        if (!tree_.givesManyChildrenInOneReply() || (from.index > 0 && !previous) ||
            timeoutMs <= 0 || wanted <= 0) {
            queueSlotsFrom(more, 0);
            return;
        }
        // The last child of the reply is asked for by itself too: a reply that holds
        // exactly the children, in their order, ends with it.
        struct Read {
            std::optional<std::vector<ObjectRef>> children;
            std::optional<ObjectRef> last;
            int outstanding = 2;
        };
        auto read = std::make_shared<Read>();
        std::size_t after = queue_.size();  // visits that come after these children
        readingChildren_ = true;
        auto oneDone = [this, read, more, wanted, after] {
            if (--read->outstanding > 0) {
                return;
            }
            readingChildren_ = false;
            const ChildSlot& from = *more.slot;
            std::size_t at = queue_.size() - after;
            if (read->children && read->last &&
                read->children->size() == static_cast<std::size_t>(wanted) &&
                read->children->back() == *read->last) {
                for (std::int32_t i = 0; i < wanted; ++i) {
                    tree_.keepChild({from.parent, from.index + i},
                                    (*read->children)[static_cast<std::size_t>(i)]);
                }
                Visit rest = more;
                rest.slot->index = from.index + wanted;
                auto it = queue_.begin() + static_cast<std::ptrdiff_t>(at);
                if (rest.slot->index < more.childCount) {
                    it = queue_.insert(it, std::move(rest));
                }
                for (std::int32_t i = wanted; i-- > 0;) {
                    it = queue_.insert(
                        it, {ObjectRef{}, more.depth, ChildSlot{from.parent, from.index + i}});
                }
            } else {
                tree_.noteNoManyChildrenInOneReply();
                queueSlotsFrom(more, at);
            }
            pump();
        };
        DbusClient* client = tree_.busFor(*from.parent);
        client->send(childrenAfterMessage(*from.parent, previous, wanted), timeoutMs,
                     [read, oneDone](DBusMessage* reply) {
                         read->children = readChildren(reply);
                         oneDone();
                     });
        ChildSlot last{from.parent, from.index + wanted - 1};
        client->send(childAtIndexMessage(last), timeoutMs,
                     [this, read, oneDone, last](DBusMessage* reply) {
                         read->last = readChild(reply);
                         tree_.keepChild(last, read->last);
                         oneDone();
                     });
    }

    // One visit per child of `more.slot->parent` from `more.slot->index` on, placed
    // `at` visits from the front.
    void queueSlotsFrom(const Visit& more, std::size_t at) {
        auto it = queue_.begin() + static_cast<std::ptrdiff_t>(at);
        for (std::int32_t i = more.childCount; i-- > more.slot->index;) {
            it = queue_.insert(it, {ObjectRef{}, more.depth, ChildSlot{more.slot->parent, i}});
        }
    }

    void done(const std::shared_ptr<Work>& work) {
        if (--work->outstanding > 0) {
            return;
        }
        --inFlight_;
        if (work->listed) {
            ++listed_;
        }
        pump();
    }

    // Runs `next` once the request's fields are filled, sending the request if needed.
    template <typename Next>
    void then(const std::shared_ptr<Work>& work, Request request, Next next) {
        if (isFetched(*work->node, request)) {
            next();
            return;
        }
        // Once requests have stopped the field stays unread: the walk's own read of it
        // then fails at once.
        int timeoutMs = tree_.requestTimeoutMs();
        if (timeoutMs <= 0) {
            return;
        }
        ++work->outstanding;
        tree_.busFor(work->object)
            ->send(requestMessage(work->object, request), timeoutMs,
                   [this, request, work, next](DBusMessage* reply) {
                       applyReply(request, reply, *work->node);
                       next();
                       done(work);
                   });
    }

    void roleKnown(const std::shared_ptr<Work>& work) {
        NodeData& node = *work->node;
        if (!node.role.known()) {
            return;
        }
        RoleNeeds needs = roleNeeds(node.role.value);
        auto pending = std::make_shared<int>(1);
        auto oneDone = [this, work, pending] {
            if (--*pending == 0) {
                roleNameKnown(work);
            }
        };
        if (needs.states) {
            ++*pending;
            then(work, Request::kStates, oneDone);
        }
        if (needs.attributes) {
            ++*pending;
            then(work, Request::kAttributes, oneDone);
        }
        oneDone();
    }

    // An element of a listed role: what naming it and its enabled state read. It counts
    // toward the list when one of its names is not blank (an element named only by its
    // role's fallback is not counted, which at worst fetches a little more).
    void roleNameKnown(const std::shared_ptr<Work>& work) {
        NodeData& node = *work->node;
        if (!scope_.roles || !scope_.roles->count(axRoleName(node))) {
            return;
        }
        then(work, Request::kStates, [] {});
        // The walk reads each name source only when the ones before it are blank.
        then(work, Request::kName, [this, work] {
            if (!blank(work->node->name)) {
                work->listed = true;
                return;
            }
            then(work, Request::kDescription, [this, work] {
                if (!blank(work->node->description)) {
                    work->listed = true;
                    return;
                }
                then(work, Request::kHelp, [this, work] {
                    if (!blank(work->node->help)) {
                        work->listed = true;
                        return;
                    }
                    then(work, Request::kAttributes, [work] {
                        auto& attributes = work->node->attributes;
                        auto it = attributes.value.find("placeholder-text");
                        work->listed = attributes.known() && it != attributes.value.end() &&
                                       !trimWhitespaceAndNewlines(it->second).empty();
                    });
                });
            });
        });
    }

    AtspiTree& tree_;
    const AxPrefetchScope& scope_;
    std::size_t maxObjects_;
    std::deque<Visit> queue_;
    std::size_t inFlight_ = 0;
    std::size_t visited_ = 0;
    std::int64_t listed_ = 0;
    bool pumping_ = false;
    bool readingChildren_ = false;  // a read of many children is out (readChildrenFrom)
};

// Reads child counts level by level below the root, each object's as soon as its
// parent's children are in, until one has many children or PROBED_OBJECTS are read.
class Probe {
  public:
    explicit Probe(AtspiTree& tree) : tree_(tree) {}

    bool run(const ObjectRef& root) {
        visit(root, 0);
        tree_.runBatches();
        return found_;
    }

  private:
    void visit(const ObjectRef& object, std::int64_t level) {
        if (found_ || probed_ >= PROBED_OBJECTS) {
            return;
        }
        ++probed_;
        NodeData& node = tree_.data(object);
        read(object, node, Request::kChildCount, [this, object, &node, level] {
            ChildrenRead how = childrenRead(node);
            if (how == ChildrenRead::kOneByOne) {
                found_ = true;
            }
            if (how != ChildrenRead::kInOneReply || level + 1 >= PROBED_LEVELS) {
                return;
            }
            // Only the first few children can still be probed: where the application
            // gives those in one reply, the whole list (which GTK 3 and Qt 5 take time
            // to make that grows with the square of its length) is not asked for.
            std::int32_t room = PROBED_OBJECTS - probed_;
            if (room > 0 && node.childCount.value > room && !isFetched(node, Request::kChildren) &&
                tree_.givesManyChildrenInOneReply()) {
                readFirst(object, node, room, level);
                return;
            }
            read(object, node, Request::kChildren,
                 [this, &node, level] { visitChildren(node.children.value, level); });
        });
    }

    void visitChildren(const std::vector<ObjectRef>& children, std::int64_t level) {
        for (const ObjectRef& child : children) {
            visit(child, level + 1);
        }
    }

    // The first `count` children of `object`; the whole list where the application does
    // not give them so.
    void readFirst(const ObjectRef& object, NodeData& node, std::int32_t count,
                   std::int64_t level) {
        int timeoutMs = tree_.requestTimeoutMs();
        if (timeoutMs <= 0) {
            return;
        }
        tree_.busFor(object)->send(
            childrenAfterMessage(object, std::nullopt, count), timeoutMs,
            [this, object, &node, count, level](DBusMessage* reply) {
                std::optional<std::vector<ObjectRef>> first = readChildren(reply);
                if (first && first->size() == static_cast<std::size_t>(count)) {
                    visitChildren(*first, level);
                    return;
                }
                tree_.noteNoManyChildrenInOneReply();
                read(object, node, Request::kChildren,
                     [this, &node, level] { visitChildren(node.children.value, level); });
            });
    }

    // Runs `next` once the request's fields are in, asking for them if needed.
    template <typename Next>
    void read(const ObjectRef& object, NodeData& node, Request request, Next next) {
        if (isFetched(node, request)) {
            next();
            return;
        }
        int timeoutMs = tree_.requestTimeoutMs();
        if (timeoutMs <= 0) {
            return;
        }
        tree_.busFor(object)->send(requestMessage(object, request), timeoutMs,
                                   [request, &node, next](DBusMessage* reply) {
                                       applyReply(request, reply, node);
                                       next();
                                   });
    }

    AtspiTree& tree_;
    int probed_ = 0;
    bool found_ = false;
};

}  // namespace

bool manyChildrenNearTop(AtspiTree& tree, const ObjectRef& root) {
    if (!tree.bus() || !tree.keepsReads()) {
        return false;
    }
    return Probe(tree).run(root);
}

bool bulkRead(AtspiTree& tree, const ObjectRef& anyObjectOfTheApplication) {
    ObjectRef cache{anyObjectOfTheApplication.bus, CACHE_PATH};
    // A big tree takes its application longer than one request's time-out to send
    // (10,000 GTK labels: about 7 s, 3 MB); that is no sign of a hung application, so
    // the walk that follows still asks, within the time left.
    Message reply =
        tree.callMayTimeOut(methodCall(cache.bus, cache.path, "org.a11y.atspi.Cache", "GetItems"));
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
    pipeline.start(root);
    tree.runBatches();
}

}  // namespace orv::actuate::atspi
