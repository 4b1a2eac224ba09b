#include "tests/fakes/fake_accessibility.h"

namespace orv::fakes {

namespace {

FakeNode& node(const AxElementRef& element) {
    return static_cast<FakeNode&>(*element);
}

}  // namespace

std::shared_ptr<FakeNode> FakeNode::make(std::string label, std::string role,
                                         std::optional<std::string> title) {
    auto n = std::make_shared<FakeNode>();
    n->label = std::move(label);
    if (!role.empty()) {
        n->set("AXRole", role);
    }
    if (title) {
        n->set("AXTitle", *title);
    }
    return n;
}

FakeNode& FakeNode::set(const std::string& attribute, AxValue value) {
    attributes[attribute] = AxAttributeRead{actuate::AX_SUCCESS, std::move(value)};
    return *this;
}

FakeNode& FakeNode::fail(const std::string& attribute) {
    attributes[attribute] = AxAttributeRead{actuate::AX_FAILURE, {}};
    return *this;
}

std::shared_ptr<FakeNode> FakeNode::add(std::shared_ptr<FakeNode> child) {
    children.push_back(child);
    return child;
}

std::shared_ptr<FakeNode> FakeAccessibility::addApplication(const std::string& bundleId,
                                                            std::int32_t pid) {
    applications[bundleId].push_back(pid);
    auto app = FakeNode::make("app " + bundleId, "AXApplication");
    applicationElements[pid] = app;
    return app;
}

bool FakeAccessibility::isProcessTrusted() {
    requests.push_back("trusted");
    return trusted;
}

std::vector<std::int32_t> FakeAccessibility::runningApplications(const std::string& bundleId) {
    requests.push_back("lookup " + bundleId);
    auto it = applications.find(bundleId);
    return it == applications.end() ? std::vector<std::int32_t>{} : it->second;
}

AxElementRef FakeAccessibility::createApplication(std::int32_t pid) {
    requests.push_back("create " + std::to_string(pid));
    auto it = applicationElements.find(pid);
    return it == applicationElements.end() ? FakeNode::make("no application") : it->second;
}

void FakeAccessibility::setMessagingTimeout(const AxElementRef& application, float seconds) {
    requests.push_back("timeout " + std::to_string(seconds));
}

AxAttributeRead FakeAccessibility::copyAttributeValue(const AxElementRef& element,
                                                      std::string_view attribute) {
    FakeNode& n = node(element);
    ++n.reads;
    auto it = n.attributes.find(std::string(attribute));
    if (it != n.attributes.end()) {
        return it->second;
    }
    if (attribute == "AXChildren" && !n.children.empty()) {
        std::vector<AxElementRef> refs(n.children.begin(), n.children.end());
        return {actuate::AX_SUCCESS, std::move(refs)};
    }
    return {actuate::AX_FAILURE, {}};
}

AxResultCode FakeAccessibility::setAttributeValue(const AxElementRef& element,
                                                  std::string_view attribute,
                                                  const AxValue& value) {
    FakeNode& n = node(element);
    requests.push_back("set " + std::string(attribute) + " " + n.label);
    writtenValues.push_back(value);
    auto it = n.results.find(std::string(attribute));
    return it == n.results.end() ? actuate::AX_SUCCESS : it->second;
}

AxResultCode FakeAccessibility::performAction(const AxElementRef& element,
                                              std::string_view action) {
    FakeNode& n = node(element);
    requests.push_back("perform " + std::string(action) + " " + n.label);
    auto it = n.results.find(std::string(action));
    return it == n.results.end() ? actuate::AX_SUCCESS : it->second;
}

void FakeAccessibility::prefetch(const AxElementRef& root, const actuate::AxPrefetchScope& scope) {
    requests.push_back("prefetch " + node(root).label);
}

}  // namespace orv::fakes
