#pragma once

// The record of the area-code list asset.

#include "model/Entity.h"

// One entry of the area-code list. isShow is display state only, never part of the JSON.
struct CityCodeEntity {
    std::optional<QString> city{};
    std::optional<QString> code{};
    std::optional<QString> namePinyin{};
    std::optional<QString> tagIndex{};
    bool isShow = false;

    bool operator==(const CityCodeEntity&) const = default;

    static constexpr const char* entityName = "CityCodeEntity";
    static constexpr auto fields() {
        using E = CityCodeEntity;
        return std::tuple{ENTITY_FIELD(E, city), ENTITY_FIELD(E, code), ENTITY_FIELD(E, namePinyin),
                          ENTITY_FIELD(E, tagIndex)};
    }
};
