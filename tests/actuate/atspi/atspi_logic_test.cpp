// The AT-SPI back end's plain logic: the role table, the readers of replies (the bulk
// read's two layouts among them), the choice of the press action and of a number, and
// the bus addresses that are opened.
#include <atspi/atspi-constants.h>

#include <gtest/gtest.h>

#include "actuate/accessibility/atspi/atspi_node.h"
#include "actuate/accessibility/atspi/atspi_roles.h"
#include "actuate/accessibility/atspi/atspi_values.h"
#include "common/dbus/bus_address.h"

namespace orv::actuate::atspi {

using dbus::BUS_ADDRESS_REFUSED;
using dbus::BusAddressCheck;
using dbus::checkBusAddress;
namespace {

std::uint64_t bit(int state) {
    return std::uint64_t{1} << state;
}

NodeData node(std::uint32_t role, std::uint64_t states = 0, std::uint32_t interfaces = 0,
              std::map<std::string, std::string> attributes = {}) {
    NodeData n;
    n.role.set(role);
    n.states.set(states);
    n.interfaces.set(interfaces);
    n.attributes.set(std::move(attributes));
    return n;
}

TEST(AtspiRoles, MapsRolesStatesAndInterfacesToRoleNames) {
    struct Case {
        NodeData node;
        const char* expected;
    };
    const Case cases[] = {
        {node(ATSPI_ROLE_PUSH_BUTTON), "AXButton"},
        // Chromium gives every object the Hyperlink interface.
        {node(ATSPI_ROLE_PUSH_BUTTON, 0, kHyperlink), "AXButton"},
        {node(ATSPI_ROLE_PUSH_BUTTON, bit(ATSPI_STATE_HAS_POPUP), kHyperlink), "AXPopUpButton"},
        {node(ATSPI_ROLE_PUSH_BUTTON, bit(ATSPI_STATE_HAS_POPUP)), "AXPopUpButton"},
        {node(ATSPI_ROLE_PUSH_BUTTON_MENU), "AXMenuButton"},
        {node(ATSPI_ROLE_TOGGLE_BUTTON), "AXToggle"},
        {node(ATSPI_ROLE_TOGGLE_BUTTON, 0, 0, {{"xml-roles", "switch"}}), "AXSwitch"},
        {node(ATSPI_ROLE_CHECK_BOX), "AXCheckBox"},
        {node(ATSPI_ROLE_RADIO_BUTTON), "AXRadioButton"},
        {node(ATSPI_ROLE_LINK), "AXLink"},
        {node(ATSPI_ROLE_TEXT, bit(ATSPI_STATE_SINGLE_LINE)), "AXTextField"},
        {node(ATSPI_ROLE_TEXT, bit(ATSPI_STATE_MULTI_LINE)), "AXTextArea"},
        {node(ATSPI_ROLE_TEXT), "AXTextField"},
        {node(ATSPI_ROLE_ENTRY), "AXTextField"},
        {node(ATSPI_ROLE_ENTRY, 0, 0, {{"xml-roles", "searchbox"}}), "AXSearchField"},
        {node(ATSPI_ROLE_PASSWORD_TEXT), "AXTextField"},
        {node(ATSPI_ROLE_COMBO_BOX), "AXComboBox"},
        {node(ATSPI_ROLE_SLIDER), "AXSlider"},
        {node(ATSPI_ROLE_SPIN_BUTTON), "AXIncrementor"},
        {node(ATSPI_ROLE_PAGE_TAB), "AXTabButton"},
        {node(ATSPI_ROLE_FRAME), "AXWindow"},
        {node(ATSPI_ROLE_FILLER), "AXGroup"},
        {node(ATSPI_ROLE_LABEL), "AXStaticText"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(axRoleName(c.node), c.expected) << "role " << c.node.role.value;
    }
    NodeData unread;
    EXPECT_EQ(axRoleName(unread), "");
}

// A method return with arguments appended by `fill`.
template <typename Fill>
DBusMessage* reply(Fill fill) {
    DBusMessage* m = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    DBusMessageIter iter;
    dbus_message_iter_init_append(m, &iter);
    fill(&iter);
    return m;
}

void appendRef(DBusMessageIter* into, const char* bus, const char* path) {
    DBusMessageIter s;
    dbus_message_iter_open_container(into, DBUS_TYPE_STRUCT, nullptr, &s);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &bus);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_close_container(into, &s);
}

void appendTail(DBusMessageIter* s, const char* name, std::uint32_t role, std::uint32_t state0) {
    DBusMessageIter a;
    dbus_message_iter_open_container(s, DBUS_TYPE_ARRAY, "s", &a);
    const char* iface = "org.a11y.atspi.Action";
    dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &iface);
    dbus_message_iter_close_container(s, &a);
    const char* description = "";
    dbus_message_iter_append_basic(s, DBUS_TYPE_STRING, &name);
    dbus_message_iter_append_basic(s, DBUS_TYPE_UINT32, &role);
    dbus_message_iter_append_basic(s, DBUS_TYPE_STRING, &description);
    dbus_message_iter_open_container(s, DBUS_TYPE_ARRAY, "u", &a);
    std::uint32_t state1 = 0;
    dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &state0);
    dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &state1);
    dbus_message_iter_close_container(s, &a);
}

struct Item {
    const char* path;
    const char* parent;
    std::int32_t index;
    std::int32_t childCount;
    const char* name;
    std::uint32_t role;
};

DBusMessage* indexLayout(const std::vector<Item>& items) {
    return reply([&](DBusMessageIter* iter) {
        DBusMessageIter array;
        dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)", &array);
        for (const Item& item : items) {
            DBusMessageIter s;
            dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &s);
            appendRef(&s, ":1.5", item.path);
            appendRef(&s, ":1.5", "/org/a11y/atspi/accessible/root");
            appendRef(&s, ":1.5", item.parent);
            dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &item.index);
            dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &item.childCount);
            appendTail(&s, item.name, item.role, 1u << ATSPI_STATE_SENSITIVE);
            dbus_message_iter_close_container(&array, &s);
        }
        dbus_message_iter_close_container(iter, &array);
    });
}

TEST(AtspiReaders, BulkReadWithIndicesGivesChildrenOnlyWhereAllAreThere) {
    // The window /w has two children, listed out of order; the box /b says it has two
    // but only one is in the reply.
    DBusMessage* m = indexLayout({
        {"/w", "/org/a11y/atspi/accessible/root", 0, 2, "Window", ATSPI_ROLE_FRAME},
        {"/ok", "/w", 1, 0, "OK", ATSPI_ROLE_PUSH_BUTTON},
        {"/b", "/w", 0, 2, "", ATSPI_ROLE_FILLER},
        {"/x", "/b", 1, 0, "X", ATSPI_ROLE_PUSH_BUTTON},
    });
    auto items = readCacheItems(m);
    dbus_message_unref(m);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 4u);
    std::map<std::string, NodeData> byPath;
    for (auto& [ref, data] : *items) {
        EXPECT_EQ(ref.bus, ":1.5");
        byPath[ref.path] = data;
    }
    const NodeData& window = byPath["/w"];
    EXPECT_EQ(window.name.value, "Window");
    EXPECT_EQ(window.role.value, ATSPI_ROLE_FRAME);
    ASSERT_TRUE(window.children.known());
    EXPECT_EQ(window.children.value, (std::vector<ObjectRef>{{":1.5", "/b"}, {":1.5", "/ok"}}));
    EXPECT_TRUE(byPath["/b"].children.unknown());
    EXPECT_TRUE(byPath["/ok"].children.known());
    EXPECT_TRUE(byPath["/ok"].children.value.empty());
    EXPECT_TRUE(hasState(byPath["/ok"], ATSPI_STATE_SENSITIVE));
    EXPECT_EQ(byPath["/ok"].interfaces.value, static_cast<std::uint32_t>(kAction));
    EXPECT_TRUE(byPath["/ok"].help.unknown());  // the bulk read does not carry it
}

TEST(AtspiReaders, BulkReadWithChildArraysAndMalformedReplies) {
    DBusMessage* m = reply([](DBusMessageIter* iter) {
        DBusMessageIter array, s, children;
        dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "((so)(so)(so)a(so)assusau)",
                                         &array);
        dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &s);
        appendRef(&s, ":1.9", "/w");
        appendRef(&s, ":1.9", "/org/a11y/atspi/accessible/root");
        appendRef(&s, ":1.9", "/org/a11y/atspi/accessible/root");
        dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "(so)", &children);
        appendRef(&children, ":1.9", "/c");
        appendRef(&children, ":1.9", NULL_PATH);
        dbus_message_iter_close_container(&s, &children);
        appendTail(&s, "Main", ATSPI_ROLE_FRAME, 0);
        dbus_message_iter_close_container(&array, &s);
        dbus_message_iter_close_container(iter, &array);
    });
    auto items = readCacheItems(m);
    dbus_message_unref(m);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().second.children.value, (std::vector<ObjectRef>{{":1.9", "/c"}}));

    DBusMessage* wrong = reply([](DBusMessageIter* iter) {
        const char* text = "not an array";
        dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &text);
    });
    EXPECT_FALSE(readCacheItems(wrong));
    EXPECT_FALSE(readChildren(wrong));
    EXPECT_FALSE(readRole(wrong));
    dbus_message_unref(wrong);
    EXPECT_FALSE(readCacheItems(nullptr));
}

// A Chromium window before its contents are published lists only the null object; a
// window with any real child, or none at all, is one whose contents are there.
TEST(AtspiReaders, ChildrenThatAreOnlyTheNullObject) {
    struct Case {
        std::vector<const char*> paths;
        bool onlyNull;
    };
    const Case cases[] = {
        {{NULL_PATH}, true},        {{NULL_PATH, NULL_PATH}, true}, {{"/c"}, false},
        {{NULL_PATH, "/c"}, false}, {{"/c", NULL_PATH}, false},     {{}, false},
    };
    for (const Case& c : cases) {
        DBusMessage* m = reply([&](DBusMessageIter* iter) {
            DBusMessageIter array;
            dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "(so)", &array);
            for (const char* path : c.paths) {
                appendRef(&array, ":1.4", path);
            }
            dbus_message_iter_close_container(iter, &array);
        });
        EXPECT_EQ(listsOnlyNullChildren(m), c.onlyNull) << c.paths.size() << " children";
        dbus_message_unref(m);
    }
    DBusMessage* wrong = reply([](DBusMessageIter* iter) {
        const char* text = "not an array";
        dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &text);
    });
    EXPECT_FALSE(listsOnlyNullChildren(wrong));
    dbus_message_unref(wrong);
    EXPECT_FALSE(listsOnlyNullChildren(nullptr));
}

TEST(AtspiReaders, PropertyValuesOfTheirOwnTypeOnly) {
    auto variant = [](int type, const char* signature, const void* value) {
        return reply([&](DBusMessageIter* iter) {
            DBusMessageIter v;
            dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, signature, &v);
            dbus_message_iter_append_basic(&v, type, value);
            dbus_message_iter_close_container(iter, &v);
        });
    };
    const char* name = "Volume";
    std::int32_t count = 3;
    DBusMessage* text = variant(DBUS_TYPE_STRING, "s", &name);
    DBusMessage* number = variant(DBUS_TYPE_INT32, "i", &count);
    EXPECT_EQ(readStringVariant(text), "Volume");
    EXPECT_EQ(readStringVariant(number), std::nullopt);
    EXPECT_EQ(readStringVariant(nullptr), std::nullopt);
    dbus_message_unref(text);
    dbus_message_unref(number);
}

TEST(AtspiValues, PressActionAndNumbers) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(pressActionIndex(Names{"press", "release", "click"}), 2u);
    EXPECT_EQ(pressActionIndex(Names{"Press", "SetFocus"}), 0u);
    EXPECT_EQ(pressActionIndex(Names{"jump", "Activate"}), 1u);
    EXPECT_EQ(pressActionIndex(Names{"expand or contract"}), 0u);
    EXPECT_EQ(pressActionIndex(Names{}), std::nullopt);

    EXPECT_EQ(numberFromText("42"), 42.0);
    EXPECT_EQ(numberFromText(" -2.5\n"), -2.5);
    EXPECT_EQ(numberFromText("+7"), 7.0);
    EXPECT_EQ(numberFromText("1e2"), 100.0);
    for (const char* bad : {"", " ", "loud", "4 2", "12px", "nan", "inf", "1e999"}) {
        EXPECT_EQ(numberFromText(bad), std::nullopt) << bad;
    }
}

// Only connections to unix sockets are opened; lists keep those entries, rebuilt from
// their parsed values; everything else is refused with a text that names no peer text.
TEST(BusAddress, OpensOnlyUnixSockets) {
    struct Case {
        const char* address;
        const char* opened;  // nullptr: refused
        const char* refusalHas = "";
    };
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", "unix:path=/run/user/1000/bus"},
        {"unix:abstract=/tmp/dbus-X1,guid=0123456789abcdef0123456789abcdef",
         "unix:abstract=/tmp/dbus-X1,guid=0123456789abcdef0123456789abcdef"},
        // Escapes are read, and written again where they are needed.
        {"unix:path=/tmp/a%20b%2cc%3bd", "unix:path=/tmp/a%20b%2cc%3bd"},
        {"unix:path=/tmp/%61%62", "unix:path=/tmp/ab"},
        // Keys other than the socket and the guid are dropped.
        {"unix:path=/tmp/s,bogus=1", "unix:path=/tmp/s"},
        // Lists keep the unix-socket entries, in order.
        {"tcp:host=localhost,port=1;unix:path=/tmp/s", "unix:path=/tmp/s"},
        {"unix:path=/tmp/a;unixexec:path=/bin/sh;unix:abstract=b",
         "unix:path=/tmp/a;unix:abstract=b"},
        {"unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2=touch%20/tmp/marker", nullptr,
         "unixexec is not a unix socket"},
        {"tcp:host=127.0.0.1,port=4000", nullptr, "tcp is not a unix socket"},
        {"nonce-tcp:host=127.0.0.1,port=4000,noncefile=/tmp/n", nullptr, "nonce-tcp"},
        {"launchd:env=DBUS_LAUNCHD_SESSION_BUS_SOCKET", nullptr, "launchd"},
        {"autolaunch:", nullptr, "autolaunch"},
        {"systemd:", nullptr, "systemd"},
        {"x-made-up:path=/tmp/s", nullptr, "an unknown transport"},
        {"unix:dir=/tmp", nullptr, "unix:dir= names a folder"},
        {"unix:tmpdir=/tmp", nullptr, "unix:tmpdir="},
        {"unix:runtime=yes", nullptr, "unix:runtime="},
        {"unix:path=/tmp/s,tmpdir=/tmp", nullptr, "unix:tmpdir="},
        {"unix:path=/tmp/s,abstract=t", nullptr, "both"},
        {"unix:guid=0123456789abcdef0123456789abcdef", nullptr, "names no socket"},
        {"unix:path=relative/bus", nullptr, "not an absolute path"},
        {"unix:abstract=", nullptr, "not a D-Bus address"},  // libdbus refuses empty values
        {"unixexec:path=/bin/sh;tcp:host=h,port=1", nullptr, "unixexec is not a unix socket; tcp"},
        {"", nullptr, "empty"},
        {"unix:path=/tmp/%zz", nullptr, "not a D-Bus address"},
        {"no colon here", nullptr, "not a D-Bus address"},
        {";", nullptr, ""},
    };
    for (const Case& c : cases) {
        BusAddressCheck checked = checkBusAddress(c.address);
        if (c.opened) {
            EXPECT_EQ(checked.address, std::optional<std::string>(c.opened)) << c.address;
            EXPECT_EQ(checked.refusal, "") << c.address;
            continue;
        }
        EXPECT_EQ(checked.address, std::nullopt) << c.address << " opened as " << *checked.address;
        EXPECT_EQ(checked.refusal.rfind(BUS_ADDRESS_REFUSED, 0), 0u) << checked.refusal;
        EXPECT_NE(checked.refusal.find(c.refusalHas), std::string::npos)
            << c.address << ": " << checked.refusal;
        // Nothing of the peer's text comes back (the refusal may reach the host).
        EXPECT_EQ(checked.refusal.find("/bin/sh"), std::string::npos) << checked.refusal;
    }
    EXPECT_EQ(checkBusAddress(std::string("unix:path=/tmp/s\0;tcp:", 23)).address, std::nullopt);
}

}  // namespace
}  // namespace orv::actuate::atspi
