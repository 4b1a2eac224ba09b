// What the accessibility bus tells about one accessible object, one field per request,
// and the readers of those requests' replies. The blocking reads and the bulk and
// pipelined fetches fill the same fields through the same readers.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::actuate::atspi {

inline constexpr const char* ACCESSIBLE_INTERFACE = "org.a11y.atspi.Accessible";
inline constexpr const char* NULL_PATH = "/org/a11y/atspi/null";

// An accessible object on the bus.
struct ObjectRef {
    std::string bus;
    std::string path;
    bool operator==(const ObjectRef&) const = default;
};

// Interfaces an object implements, as bits.
enum Interface : std::uint32_t {
    kAction = 1u << 0,
    kComponent = 1u << 1,
    kEditableText = 1u << 2,
    kText = 1u << 3,
    kValue = 1u << 4,
    kHyperlink = 1u << 5,
};

// One fetched fact: not asked yet, asked and failed, or known.
template <typename T>
struct Field {
    enum class State { kUnknown, kFailed, KNOWN };
    State state = State::kUnknown;
    T value{};

    bool unknown() const { return state == State::kUnknown; }
    bool known() const { return state == State::KNOWN; }
    void set(std::optional<T> v) {
        state = v ? State::KNOWN : State::kFailed;
        if (v) {
            value = std::move(*v);
        }
    }
};

struct NodeData {
    Field<std::uint32_t> role;                             // GetRole
    Field<std::uint64_t> states;                           // GetState, as one 64-bit set
    Field<std::uint32_t> interfaces;                       // GetInterfaces, as Interface bits
    Field<std::string> name;                               // property Name
    Field<std::string> description;                        // property Description
    Field<std::string> help;                               // property HelpText
    Field<std::map<std::string, std::string>> attributes;  // GetAttributes
    Field<std::vector<ObjectRef>> children;                // GetChildren
    Field<std::int32_t> childCount;                        // property ChildCount
};

// Readers of one reply each; nothing when the reply is missing or malformed.
std::optional<std::uint32_t> readRole(DBusMessage* reply);
std::optional<std::uint64_t> readStates(DBusMessage* reply);
std::optional<std::uint32_t> readInterfaces(DBusMessage* reply);
std::optional<std::string> readStringVariant(DBusMessage* reply);  // Properties.Get
std::optional<std::int32_t> readInt32Variant(DBusMessage* reply);  // Properties.Get
std::optional<std::map<std::string, std::string>> readAttributes(DBusMessage* reply);
std::optional<std::vector<ObjectRef>> readChildren(DBusMessage* reply);
// GetChildren: whether the reply lists children and every one is the null reference, as
// a Chromium window's does until its contents are published.
bool listsOnlyNullChildren(DBusMessage* reply);
// GetChildAtIndex: the child, or nothing (also for the null reference, which names no
// object).
std::optional<ObjectRef> readChild(DBusMessage* reply);
std::optional<bool> readBoolean(DBusMessage* reply);
std::optional<bool> readBooleanVariant(DBusMessage* reply);                   // Properties.Get
std::optional<std::vector<std::string>> readActionNames(DBusMessage* reply);  // GetActions
std::optional<std::int32_t> readProcessId(DBusMessage* reply);  // GetConnectionUnixProcessID

// The objects of a Cache.GetItems reply, keyed by object; children are filled where the
// reply gives all of an object's children. Nothing when the reply is not understood.
std::optional<std::vector<std::pair<ObjectRef, NodeData>>> readCacheItems(DBusMessage* reply);

// The interface bit of an interface name; 0 for one not used here.
std::uint32_t interfaceBit(const char* name);

// An element reference from an iterator at an (so) structure.
std::optional<ObjectRef> readObjectRef(DBusMessageIter* structIter);

}  // namespace orv::actuate::atspi
