// How a program picks the back end of a platform service: the build lists the
// candidates its platform has, in order of preference; at run time the first whose
// service answers is taken. When none answers, the first is taken all the same: it is
// the platform's usual service, and each back end reports an unreachable service in the
// way the protocol has for it (and reconnects when the service comes). A sole candidate
// is taken without asking its service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv {

template <typename Service>
struct BackendCandidate {
    std::string name;                                // for diagnostics
    std::function<bool()> answers;                   // asks the service, bounded
    std::function<std::unique_ptr<Service>()> open;  // never null
};

template <typename Service>
struct ChosenBackend {
    std::string name;                  // empty when there were no candidates
    std::unique_ptr<Service> service;  // null when there were no candidates
    bool fallback = false;             // taken because no candidate's service answered
};

template <typename Service>
ChosenBackend<Service> chooseBackend(const std::vector<BackendCandidate<Service>>& candidates) {
    for (const auto& candidate : candidates) {
        if (candidates.size() == 1 || !candidate.answers || candidate.answers()) {
            return {candidate.name, candidate.open()};
        }
    }
    if (candidates.empty()) {
        return {};
    }
    return {candidates.front().name, candidates.front().open(), true};
}

}  // namespace orv
