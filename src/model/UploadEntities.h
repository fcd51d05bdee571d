#pragma once

// Records of the log upload.

#include "model/Entity.h"

// Answer of the file upload.
struct UploadFileEntity {
    // file_size is an integer, while the URL, name and type are text.
    std::optional<QString> file_url{};
    std::optional<QString> file_name{};
    std::optional<qint64> file_size{};
    std::optional<QString> file_type{};

    // Compares every member, so a record with a member empty differs from one holding an empty
    // string there.
    bool operator==(const UploadFileEntity&) const = default;

    static constexpr const char* entityName = "UploadFileEntity";
    static constexpr auto fields() {
        using E = UploadFileEntity;
        return std::tuple{ENTITY_FIELD(E, file_url), ENTITY_FIELD(E, file_name),
                          ENTITY_FIELD(E, file_size), ENTITY_FIELD(E, file_type)};
    }
};

// Announces an uploaded log file.
struct ReqUploadLogEntity {
    std::optional<QString> log_file_path{};
    // ostype_id and userid are integers, while both version members are text.
    std::optional<qint64> ostype_id{};
    std::optional<QString> os_version{};
    std::optional<QString> app_version{};
    std::optional<qint64> userid{};

    bool operator==(const ReqUploadLogEntity&) const = default;

    static constexpr const char* entityName = "ReqUploadLogEntity";
    static constexpr auto fields() {
        using E = ReqUploadLogEntity;
        return std::tuple{ENTITY_FIELD(E, log_file_path), ENTITY_FIELD(E, ostype_id),
                          ENTITY_FIELD(E, os_version), ENTITY_FIELD(E, app_version),
                          ENTITY_FIELD(E, userid)};
    }
};
