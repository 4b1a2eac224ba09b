#include "actuate/accessibility/atspi/atspi_roles.h"

#include <atspi/atspi-constants.h>

#include <string_view>

namespace orv::actuate::atspi {

namespace {

// The ARIA role a web engine reports for the object, from its "xml-roles" attribute.
std::string_view ariaRole(const NodeData& node) {
    if (!node.attributes.known()) {
        return {};
    }
    auto it = node.attributes.value.find("xml-roles");
    if (it == node.attributes.value.end()) {
        return {};
    }
    std::string_view roles = it->second;
    return roles.substr(0, roles.find(' '));
}

// Role names of the objects that are never listed; they only name what a tree holds.
std::string otherRoleName(std::uint32_t role) {
    switch (role) {
        case ATSPI_ROLE_APPLICATION:
            return "AXApplication";
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_ALERT:
        case ATSPI_ROLE_FILE_CHOOSER:
            return "AXWindow";
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_FORM:
            return "AXGroup";
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_HEADING:
            return "AXStaticText";
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON:
            return "AXImage";
        case ATSPI_ROLE_MENU_BAR:
            return "AXMenuBar";
        case ATSPI_ROLE_MENU:
        case ATSPI_ROLE_POPUP_MENU:
            return "AXMenu";
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
            return "AXMenuItem";
        case ATSPI_ROLE_PAGE_TAB_LIST:
            return "AXTabGroup";
        case ATSPI_ROLE_SCROLL_PANE:
        case ATSPI_ROLE_VIEWPORT:
            return "AXScrollArea";
        case ATSPI_ROLE_SCROLL_BAR:
            return "AXScrollBar";
        case ATSPI_ROLE_TOOL_BAR:
            return "AXToolbar";
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX:
            return "AXList";
        case ATSPI_ROLE_TABLE:
        case ATSPI_ROLE_TREE_TABLE:
        case ATSPI_ROLE_TREE:
            return "AXTable";
        case ATSPI_ROLE_TABLE_ROW:
        case ATSPI_ROLE_LIST_ITEM:
        case ATSPI_ROLE_TREE_ITEM:
            return "AXRow";
        case ATSPI_ROLE_TABLE_CELL:
            return "AXCell";
        case ATSPI_ROLE_PROGRESS_BAR:
        case ATSPI_ROLE_LEVEL_BAR:
            return "AXProgressIndicator";
        case ATSPI_ROLE_SEPARATOR:
            return "AXSplitter";
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_FRAME:
            return "AXWebArea";
        default:
            return "AXUnknown";
    }
}

}  // namespace

bool hasState(const NodeData& node, std::uint32_t state) {
    return node.states.known() && state < 64 && ((node.states.value >> state) & 1u);
}

bool isThereForTheUser(const NodeData& node) {
    return !node.states.known() || hasState(node, ATSPI_STATE_VISIBLE);
}

RoleNeeds roleNeeds(std::uint32_t atspiRole) {
    switch (atspiRole) {
        case ATSPI_ROLE_PUSH_BUTTON:
            return {.states = true};
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
            return {.states = true, .attributes = true};
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_CHECK_BOX:
            return {.attributes = true};
        default:
            return {};
    }
}

bool mayBeInteractive(std::uint32_t atspiRole) {
    switch (atspiRole) {
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_PUSH_BUTTON_MENU:
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_CHECK_BOX:
        case ATSPI_ROLE_RADIO_BUTTON:
        case ATSPI_ROLE_LINK:
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_COMBO_BOX:
        case ATSPI_ROLE_SLIDER:
        case ATSPI_ROLE_SPIN_BUTTON:
        case ATSPI_ROLE_PAGE_TAB:
            return true;
        default:
            return false;
    }
}

std::string axRoleName(const NodeData& node) {
    if (!node.role.known()) {
        return {};
    }
    switch (node.role.value) {
        case ATSPI_ROLE_PUSH_BUTTON:
            // The role alone says button or link: Chromium gives every object the
            // Hyperlink interface, buttons and window controls among them.
            return hasState(node, ATSPI_STATE_HAS_POPUP) ? "AXPopUpButton" : "AXButton";
        case ATSPI_ROLE_PUSH_BUTTON_MENU:
            return "AXMenuButton";
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_CHECK_BOX:
            if (ariaRole(node) == "switch") {
                return "AXSwitch";
            }
            return node.role.value == ATSPI_ROLE_CHECK_BOX ? "AXCheckBox" : "AXToggle";
        case ATSPI_ROLE_RADIO_BUTTON:
            return "AXRadioButton";
        case ATSPI_ROLE_LINK:
            return "AXLink";
        case ATSPI_ROLE_PASSWORD_TEXT:
            return "AXTextField";
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_TEXT: {
            if (ariaRole(node) == "searchbox") {
                return "AXSearchField";
            }
            // GTK marks entries single-line and text views multi-line; Qt marks only
            // the multi-line ones.
            bool singleLine = !hasState(node, ATSPI_STATE_MULTI_LINE);
            return singleLine ? "AXTextField" : "AXTextArea";
        }
        case ATSPI_ROLE_COMBO_BOX:
            return "AXComboBox";
        case ATSPI_ROLE_SLIDER:
            return "AXSlider";
        case ATSPI_ROLE_SPIN_BUTTON:
            return "AXIncrementor";
        case ATSPI_ROLE_PAGE_TAB:
            return "AXTabButton";
        default:
            return otherRoleName(node.role.value);
    }
}

}  // namespace orv::actuate::atspi
