// How the requests of the accessibility actions are chosen: which of an element's
// actions presses it, and which number a value control is set to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orv::actuate::atspi {

// The action named click, press, activate or toggle (in that order of preference,
// ignoring letter case), else the first one; nothing when there is no action.
std::optional<std::size_t> pressActionIndex(const std::vector<std::string>& names);

// The text as one finite decimal number, white space around it aside.
std::optional<double> numberFromText(const std::string& text);

}  // namespace orv::actuate::atspi
