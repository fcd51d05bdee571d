/*
 * Registers three POST routes on the service server, each wrapped by enveloped. A multipart upload
 * is saved under a random prefix in the state directory and described in a record. A client log
 * and a telemetry batch arrive as sealed JSON; each is opened with a list of candidate user ids
 * and stored as a record.
 */
#include "Crypto.h"
#include "Endpoints.h"
#include "Envelope.h"
#include "FileUtil.h"
#include "RequestReader.h"

#include <algorithm>
#include <cctype>

namespace zsvc {

namespace {

constexpr std::size_t kMaxStoredNameLength = 64;

// Keeps only harmless characters so a client's file name never reaches a path as is.
std::string safeFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool keep =
            std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        out.push_back(keep ? c : '_');
    }
    // Leading dots are dropped, so a stored name is never hidden and never "..". For example
    // "../../etc/x.txt" becomes ".._.._etc_x.txt", then "_.._etc_x.txt", and an all-dot name ends
    // up as "upload".
    out.erase(0, out.find_first_not_of('.'));
    if (out.size() > kMaxStoredNameLength) {
        // When trimming to 64 characters the tail is kept, which preserves the extension.
        out.erase(0, out.size() - kMaxStoredNameLength);
    }
    return out.empty() ? "upload" : out;
}

// Returns the text after the last dot, so "a.tar.gz" gives "gz" and a name without a dot gives an
// empty string.
std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

Json upload(const ServiceContext& ctx, const httplib::Request& req) {
    if (!req.has_file("file")) {
        throw ApiError(ErrorCode::MissingFile, "上传文件缺失");
    }
    const httplib::MultipartFormData file = req.get_file_value("file");
    // 8 random bytes give a 16-hex-character prefix, so two uploads with the same name get
    // different stored names.
    const std::string storedName = toHex(randomBytes(8)) + "_" + safeFileName(file.filename);
    const auto dir = ctx.config.stateDir / "uploads";
    std::filesystem::create_directories(dir);
    writeFileAtomically(dir / storedName, file.content, FileAccess::OwnerOnly);

    Json j;
    j["file_url"] = ctx.urls.service + "/files/" + storedName;
    // file_name and file_type come from the client's raw name, not the stored one.
    j["file_name"] = file.filename;
    j["file_size"] = file.content.size();
    j["file_type"] = extensionOf(file.filename);
    // Upload records carry no user id.
    ctx.records.add(RecordStore::Kind::Upload, std::nullopt, j.dump());
    return j;
}

Json uploadClientLog(const ServiceContext& ctx, const httplib::Request& req) {
    const SealedRecord sealed = openSealedBody(req.body, ctx.storedIdCandidates(req));
    const Fields f(sealed.record);
    // Called only to reject a record without log_file_path; the value itself is not used.
    f.requiredText("log_file_path");
    // userid is optional; when it is absent, the record is stored without a user.
    ctx.records.add(RecordStore::Kind::ClientLog, f.integer("userid"), sealed.record.dump());
    return nullptr;
}

// Sealed with exactly the sender's account id, or 0 when it has none.
Json telemetry(const ServiceContext& ctx, const httplib::Request& req) {
    std::vector<int64_t> ids;
    if (const auto owner = ctx.sessions.resolve(headerToken(req), ServiceContext::now())) {
        ids.push_back(owner->accountId);
    }
    // Unlike storedIdCandidates, the fallback id here is 0 rather than the configured default
    // user.
    ids.push_back(0);
    const SealedRecord sealed = openSealedBody(req.body, ids);
    if (!sealed.record.is_array() ||
        !std::all_of(sealed.record.begin(), sealed.record.end(),
                     [](const Json& item) { return item.is_string(); })) {
        throw ApiError(ErrorCode::BadRequest, "请求格式错误");
    }
    Json stored;
    // sealedWith records which candidate opened the body, so anonymous telemetry is stored under
    // user 0.
    stored["userId"] = sealed.sealedWith;
    stored["n"] = sealed.n;
    stored["texts"] = sealed.record;
    ctx.records.add(RecordStore::Kind::Telemetry, sealed.sealedWith, stored.dump());
    return Json::object();
}

} // namespace

void registerUploadEndpoints(httplib::Server& service, const ServiceContext& ctx) {
    service.Post("/api/upload",
                 enveloped([&ctx](const httplib::Request& req) { return upload(ctx, req); }));
    service.Post("/api/upload_client_log", enveloped([&ctx](const httplib::Request& req) {
                     return uploadClientLog(ctx, req);
                 }));
    service.Post("/api/v2/t",
                 enveloped([&ctx](const httplib::Request& req) { return telemetry(ctx, req); }));
}

} // namespace zsvc
