/*
 * Decides which destinations go through the node. Routing uses domain sets read from text, an
 * optional address database, and a whitelist that can be replaced at run time and always wins.
 */
#include "Rules.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <maxminddb.h>
#include <sstream>

namespace xproxy {

namespace {

// Matching ignores case and leading or trailing dots, so "V.QQ.com." and "v.qq.com" compare equal.
std::string normalise(std::string_view name) {
    std::string out;
    for (const char c : name)
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    while (!out.empty() && out.front() == '.')
        out.erase(out.begin());
    return out;
}

bool isSeparator(char c) {
    return c == '\n' || c == '\r' || c == ',' || c == ' ' || c == '\t';
}

} // namespace

DomainSet DomainSet::fromText(std::string_view text) {
    DomainSet set;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        std::size_t end = i;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        // Tokens are split at newlines, commas and blanks. A token that is empty after
        // normalising, or that begins with '#', is skipped, and duplicates collapse in the set.
        auto name = normalise(text.substr(i, end - i));
        if (!name.empty() && name.front() != '#')
            set.names_.insert(std::move(name));
        i = end;
    }
    return set;
}

// Tries the whole name and then each suffix after a dot. For "v.qq.com" that is "v.qq.com",
// "qq.com", then "com", returning true at the first name in the set.
bool DomainSet::matches(std::string_view host) const {
    const auto name = normalise(host);
    std::string_view rest = name;
    while (!rest.empty()) {
        if (names_.contains(rest))
            return true;
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    return false;
}

std::string readFileText(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    // ok only tells whether the file opened; a file that failed to open yields empty text.
    ok = in.good();
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

AddressDatabase::AddressDatabase(const std::string& path) : db_(std::make_unique<MMDB_s>()) {
    // An empty path or a failed open drops the record, so isOpen() is false and contains() answers
    // false.
    if (path.empty() || MMDB_open(path.c_str(), MMDB_MODE_MMAP, db_.get()) != MMDB_SUCCESS)
        db_.reset();
}

AddressDatabase::~AddressDatabase() {
    if (db_)
        MMDB_close(db_.get());
}

bool AddressDatabase::contains(const std::string& address) const {
    if (!db_)
        return false;
    int gaiError = 0, mmdbError = 0;
    const auto result = MMDB_lookup_string(db_.get(), address.c_str(), &gaiError, &mmdbError);
    // A match needs the address string parsed without error, the lookup to succeed, and some
    // record to be found.
    return gaiError == 0 && mmdbError == MMDB_SUCCESS && result.found_entry;
}

Router::Router(Mode mode, const RuleFiles& files) : mode_(mode) {
    // Global mode tunnels everything, so it loads no rule files.
    if (mode_ == Mode::Global)
        return;
    const bool video = mode_ == Mode::Video;
    bool read = false;
    const auto text = readFileText(video ? files.videoDomains : files.gameDomains, read);
    if (read)
        domains_ = DomainSet::fromText(text);
    addresses_ = std::make_unique<AddressDatabase>(video ? files.videoIpDb : files.gameIpDb);
    // Without any rule for the mode, tunnelling everything beats silently bypassing the node.
    tunnelAll_ = domains_.empty() && !addresses_->isOpen();
}

void Router::setWhitelist(std::string_view rule) {
    auto set = DomainSet::fromText(rule);
    std::lock_guard lock(whitelistMutex_);
    whitelist_ = std::move(set);
}

bool Router::shouldTunnel(const std::string& host) const {
    {
        // The whitelist is checked first, under the lock that setWhitelist takes. A whitelisted
        // host is never tunnelled, even in Global mode.
        std::lock_guard lock(whitelistMutex_);
        if (whitelist_.matches(host))
            return false;
    }
    if (mode_ == Mode::Global || tunnelAll_)
        return true;
    return domains_.matches(host) || (addresses_ && addresses_->contains(host));
}

} // namespace xproxy
