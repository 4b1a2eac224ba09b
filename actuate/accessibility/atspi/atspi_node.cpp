#include "actuate/accessibility/atspi/atspi_node.h"

#include <cstring>
#include <string_view>

namespace orv::actuate::atspi {

namespace {

bool startReply(DBusMessage* reply, DBusMessageIter* iter) {
    return reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
           dbus_message_iter_init(reply, iter);
}

std::optional<std::string> readString(DBusMessageIter* iter) {
    int type = dbus_message_iter_get_arg_type(iter);
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) {
        return std::nullopt;
    }
    const char* text = nullptr;
    dbus_message_iter_get_basic(iter, &text);
    return std::string(text ? text : "");
}

std::optional<std::uint32_t> readUint32(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_UINT32) {
        return std::nullopt;
    }
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(iter, &value);
    return value;
}

std::optional<std::int32_t> readInt32(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_INT32) {
        return std::nullopt;
    }
    dbus_int32_t value = 0;
    dbus_message_iter_get_basic(iter, &value);
    return value;
}

// An array of uint32 state words as one 64-bit set.
std::optional<std::uint64_t> readStateWords(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    DBusMessageIter words;
    dbus_message_iter_recurse(iter, &words);
    std::uint64_t states = 0;
    for (int i = 0; dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32 && i < 2; ++i) {
        dbus_uint32_t word = 0;
        dbus_message_iter_get_basic(&words, &word);
        states |= static_cast<std::uint64_t>(word) << (32 * i);
        dbus_message_iter_next(&words);
    }
    return states;
}

std::optional<std::uint32_t> readInterfaceNames(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    DBusMessageIter names;
    dbus_message_iter_recurse(iter, &names);
    std::uint32_t bits = 0;
    while (dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&names, &name);
        bits |= interfaceBit(name);
        dbus_message_iter_next(&names);
    }
    return bits;
}

std::optional<std::vector<ObjectRef>> readObjectRefs(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    DBusMessageIter items;
    dbus_message_iter_recurse(iter, &items);
    std::vector<ObjectRef> refs;
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
        std::optional<ObjectRef> ref = readObjectRef(&items);
        if (!ref) {
            return std::nullopt;
        }
        // A null reference stands for no object; it is not a child.
        if (ref->path != NULL_PATH) {
            refs.push_back(std::move(*ref));
        }
        dbus_message_iter_next(&items);
    }
    return refs;
}

}  // namespace

std::uint32_t interfaceBit(const char* name) {
    static constexpr std::pair<std::string_view, std::uint32_t> BITS[] = {
        {"org.a11y.atspi.Action", kAction},
        {"org.a11y.atspi.Component", kComponent},
        {"org.a11y.atspi.EditableText", kEditableText},
        {"org.a11y.atspi.Text", kText},
        {"org.a11y.atspi.Value", kValue},
        {"org.a11y.atspi.Hyperlink", kHyperlink},
    };
    for (const auto& [interface, bit] : BITS) {
        if (name && interface == name) {
            return bit;
        }
    }
    return 0;
}

std::optional<ObjectRef> readObjectRef(DBusMessageIter* structIter) {
    if (dbus_message_iter_get_arg_type(structIter) != DBUS_TYPE_STRUCT) {
        return std::nullopt;
    }
    DBusMessageIter fields;
    dbus_message_iter_recurse(structIter, &fields);
    std::optional<std::string> bus = readString(&fields);
    dbus_message_iter_next(&fields);
    std::optional<std::string> path = readString(&fields);
    if (!bus || !path) {
        return std::nullopt;
    }
    return ObjectRef{std::move(*bus), std::move(*path)};
}

std::optional<std::uint32_t> readRole(DBusMessage* reply) {
    DBusMessageIter iter;
    return startReply(reply, &iter) ? readUint32(&iter) : std::nullopt;
}

std::optional<std::uint64_t> readStates(DBusMessage* reply) {
    DBusMessageIter iter;
    return startReply(reply, &iter) ? readStateWords(&iter) : std::nullopt;
}

std::optional<std::uint32_t> readInterfaces(DBusMessage* reply) {
    DBusMessageIter iter;
    return startReply(reply, &iter) ? readInterfaceNames(&iter) : std::nullopt;
}

std::optional<std::string> readStringVariant(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!startReply(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
        return std::nullopt;
    }
    DBusMessageIter inner;
    dbus_message_iter_recurse(&iter, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING) {
        return std::nullopt;
    }
    return readString(&inner);
}

std::optional<std::int32_t> readInt32Variant(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!startReply(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
        return std::nullopt;
    }
    DBusMessageIter inner;
    dbus_message_iter_recurse(&iter, &inner);
    return readInt32(&inner);
}

std::optional<std::map<std::string, std::string>> readAttributes(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!startReply(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    DBusMessageIter entries;
    dbus_message_iter_recurse(&iter, &entries);
    std::map<std::string, std::string> attributes;
    while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter kv;
        dbus_message_iter_recurse(&entries, &kv);
        std::optional<std::string> key = readString(&kv);
        dbus_message_iter_next(&kv);
        std::optional<std::string> value = readString(&kv);
        if (key && value) {
            attributes.emplace(std::move(*key), std::move(*value));
        }
        dbus_message_iter_next(&entries);
    }
    return attributes;
}

std::optional<std::vector<ObjectRef>> readChildren(DBusMessage* reply) {
    DBusMessageIter iter;
    return startReply(reply, &iter) ? readObjectRefs(&iter) : std::nullopt;
}

bool listsOnlyNullChildren(DBusMessage* reply) {
    DBusMessageIter iter, items;
    if (!startReply(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return false;
    }
    dbus_message_iter_recurse(&iter, &items);
    bool any = false;
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
        std::optional<ObjectRef> ref = readObjectRef(&items);
        if (!ref || ref->path != NULL_PATH) {
            return false;
        }
        any = true;
        dbus_message_iter_next(&items);
    }
    return any;
}

std::optional<ObjectRef> readChild(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!startReply(reply, &iter)) {
        return std::nullopt;
    }
    std::optional<ObjectRef> child = readObjectRef(&iter);
    if (!child || child->path == NULL_PATH) {
        return std::nullopt;
    }
    return child;
}

std::optional<bool> readBoolean(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!startReply(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_BOOLEAN) {
        return std::nullopt;
    }
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&iter, &value);
    return value != FALSE;
}

std::optional<bool> readBooleanVariant(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!startReply(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
        return std::nullopt;
    }
    DBusMessageIter inner;
    dbus_message_iter_recurse(&iter, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) {
        return std::nullopt;
    }
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&inner, &value);
    return value != FALSE;
}

std::optional<std::vector<std::string>> readActionNames(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!startReply(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    DBusMessageIter entries;
    dbus_message_iter_recurse(&iter, &entries);
    while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_STRUCT) {
        DBusMessageIter fields;
        dbus_message_iter_recurse(&entries, &fields);
        names.push_back(readString(&fields).value_or(""));
        dbus_message_iter_next(&entries);
    }
    return names;
}

std::optional<std::int32_t> readProcessId(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!startReply(reply, &iter)) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> pid = readUint32(&iter);
    if (!pid) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*pid);
}

std::optional<std::vector<std::pair<ObjectRef, NodeData>>> readCacheItems(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!startReply(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    // Two layouts are in use: (so)(so)(so) i i as s u s au, with the index in the parent
    // and the child count, and the older (so)(so)(so) a(so) as s u s au, with the
    // children themselves.
    struct Placement {
        ObjectRef parent;
        std::int32_t index;
    };
    std::vector<std::pair<ObjectRef, NodeData>> items;
    std::vector<std::optional<Placement>> placements;
    std::map<std::pair<std::string, std::string>, std::int32_t> childCounts;
    DBusMessageIter records;
    dbus_message_iter_recurse(&iter, &records);
    while (dbus_message_iter_get_arg_type(&records) == DBUS_TYPE_STRUCT) {
        DBusMessageIter f;
        dbus_message_iter_recurse(&records, &f);
        std::optional<ObjectRef> self = readObjectRef(&f);
        dbus_message_iter_next(&f);  // application
        dbus_message_iter_next(&f);
        std::optional<ObjectRef> parent = readObjectRef(&f);
        dbus_message_iter_next(&f);
        if (!self || !parent) {
            return std::nullopt;
        }
        NodeData node;
        std::optional<Placement> placement;
        if (dbus_message_iter_get_arg_type(&f) == DBUS_TYPE_INT32) {
            std::optional<std::int32_t> index = readInt32(&f);
            dbus_message_iter_next(&f);
            std::optional<std::int32_t> count = readInt32(&f);
            dbus_message_iter_next(&f);
            if (!index || !count) {
                return std::nullopt;
            }
            placement = Placement{*parent, *index};
            childCounts[{self->bus, self->path}] = *count;
        } else {
            node.children.set(readObjectRefs(&f));
            dbus_message_iter_next(&f);
        }
        node.interfaces.set(readInterfaceNames(&f));
        dbus_message_iter_next(&f);
        node.name.set(readString(&f));
        dbus_message_iter_next(&f);
        node.role.set(readUint32(&f));
        dbus_message_iter_next(&f);
        node.description.set(readString(&f));
        dbus_message_iter_next(&f);
        node.states.set(readStateWords(&f));
        if (!node.role.known() || !node.states.known()) {
            return std::nullopt;
        }
        items.emplace_back(std::move(*self), std::move(node));
        placements.push_back(std::move(placement));
        dbus_message_iter_next(&records);
    }
    // Children from the index layout: only where every index of the parent is present.
    std::map<std::pair<std::string, std::string>, std::vector<std::optional<ObjectRef>>> slots;
    for (const auto& [key, count] : childCounts) {
        if (count >= 0 && count < 100000) {
            slots[key].resize(static_cast<std::size_t>(count));
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!placements[i]) {
            continue;
        }
        auto it = slots.find({placements[i]->parent.bus, placements[i]->parent.path});
        std::int32_t index = placements[i]->index;
        if (it != slots.end() && index >= 0 &&
            static_cast<std::size_t>(index) < it->second.size()) {
            it->second[static_cast<std::size_t>(index)] = items[i].first;
        }
    }
    for (auto& [self, node] : items) {
        auto it = slots.find({self.bus, self.path});
        if (it == slots.end()) {
            continue;
        }
        std::vector<ObjectRef> children;
        bool complete = true;
        for (auto& slot : it->second) {
            complete = complete && slot.has_value();
            if (slot) {
                children.push_back(*slot);
            }
        }
        if (complete) {
            node.children.set(std::move(children));
        }
    }
    return items;
}

}  // namespace orv::actuate::atspi
