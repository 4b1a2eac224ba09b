#include "tests/actuate/wlroots/sway_test_session.h"

#include <functional>

namespace orv::testing {

std::unique_ptr<DesktopSession> startSwaySession(bool accessibility, std::string* error) {
    SessionOptions options;
    options.x11 = false;
    options.sway = true;
    options.accessibility = accessibility;
    return DesktopSession::start(options, error);
}

std::vector<std::string> waylandClientEnvironment(const DesktopSession& session) {
    auto env = session.environment();
    env.push_back("GDK_BACKEND=wayland");
    return env;
}

std::optional<std::pair<double, double>> windowContentOrigin(DesktopSession& session, pid_t pid) {
    std::string tree;
    if (!session.swaymsg({"-t", "get_tree", "-r"}, &tree)) {
        return std::nullopt;
    }
    const auto root = parseObject(tree);
    if (!root) {
        return std::nullopt;
    }
    std::optional<std::pair<double, double>> found;
    std::function<void(const Json&)> walk = [&](const Json& node) {
        if (node.value("pid", -1) == pid && node.contains("window_rect")) {
            // rect: the container on the layout; window_rect: the content inside it.
            found =
                std::pair{node["rect"]["x"].get<double>() + node["window_rect"]["x"].get<double>(),
                          node["rect"]["y"].get<double>() + node["window_rect"]["y"].get<double>()};
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            if (node.contains(children)) {
                for (const Json& child : node[children]) {
                    walk(child);
                }
            }
        }
    };
    walk(*root);
    return found;
}

std::optional<std::pair<double, double>> widgetCentre(DesktopSession& session,
                                                      const InputFixture& fixture,
                                                      const std::string& widget) {
    const auto origin = windowContentOrigin(session, fixture.pid());
    if (!origin) {
        return std::nullopt;
    }
    const auto [x, y] = fixture.centre(widget);
    return std::pair{origin->first + x, origin->second + y};
}

}  // namespace orv::testing
