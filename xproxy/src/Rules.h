#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

struct MMDB_s;

namespace xproxy {

enum class Mode { Video = 0, Game = 1, Global = 2 };

// Domain names matched by suffix on label boundaries ("qq.com" matches "v.qq.com").
class DomainSet {
public:
    static DomainSet fromText(std::string_view text);
    bool empty() const { return names_.empty(); }
    bool matches(std::string_view host) const;

private:
    std::set<std::string, std::less<>> names_;
};

std::string readFileText(const std::string& path, bool& ok);

// An address database (.mmdb); any record found for an address counts as a match.
class AddressDatabase {
public:
    explicit AddressDatabase(const std::string& path);
    ~AddressDatabase();
    AddressDatabase(const AddressDatabase&) = delete;
    AddressDatabase& operator=(const AddressDatabase&) = delete;

    bool isOpen() const { return db_ != nullptr; }
    bool contains(const std::string& address) const;

private:
    std::unique_ptr<MMDB_s> db_;
};

struct RuleFiles {
    std::string videoIpDb, gameIpDb, videoDomains, gameDomains;
};

// Decides whether a destination is tunnelled. Thread-safe.
class Router {
public:
    Router(Mode mode, const RuleFiles& files);

    void setWhitelist(std::string_view rule);
    // host is a name or an address literal as the local client asked for it.
    bool shouldTunnel(const std::string& host) const;

private:
    Mode mode_;
    DomainSet domains_;
    std::unique_ptr<AddressDatabase> addresses_;
    bool tunnelAll_ = false;
    mutable std::mutex whitelistMutex_;
    DomainSet whitelist_;
};

} // namespace xproxy
