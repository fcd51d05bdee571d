#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>

// Ordered so that writers keep each record's table order on the wire.
using Json = nlohmann::ordered_json;

// A JSON value that cannot become the requested record (not an object, a broken list).
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
