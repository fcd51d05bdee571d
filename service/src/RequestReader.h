#pragma once

#include "ServiceConfig.h"

#include <cstdint>
#include <httplib.h>
#include <optional>
#include <string>
#include <vector>

namespace zsvc {

// Parses a body that must be one JSON object; ApiError otherwise.
Json parseObject(const std::string& body);

struct SealedRecord {
    Json record;
    std::string n;
    int64_t sealedWith = 0;
};

// Opens a sealed request record with the first of `userIds` that authenticates it.
SealedRecord openSealedBody(const std::string& body, const std::vector<int64_t>& userIds);

// Typed access to a request record's fields; wrong types count as bad input.
class Fields {
public:
    // Throws ApiError unless the record is a JSON object.
    explicit Fields(const Json& record);

    std::optional<std::string> text(const char* key) const;
    std::optional<int64_t> integer(const char* key) const;
    std::string requiredText(const char* key) const;
    int64_t requiredInteger(const char* key) const;

private:
    const Json& m_record;
};

std::string headerToken(const httplib::Request& req);

} // namespace zsvc
