#pragma once

#include <stdexcept>

// An engine operation called in a state that does not allow it; what() is the text to log.
struct StateError : std::logic_error {
    using std::logic_error::logic_error;
};
