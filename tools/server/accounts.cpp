/*
 * Keeps a world's accounts as "name:hash" lines in one file inside the world directory. Every call
 * reads the whole file again, and nothing is kept between calls. accounts_check hashes the given
 * password using the stored hash as the setting and compares the two results. accounts_add checks
 * the name, hashes with a fresh yescrypt salt, replaces or appends the entry, and writes the whole
 * list to a ".new" file that is then renamed over the old one.
 */
#include "accounts.h"

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

// The world path arrives with its '/' (main's directory() adds it), so "w/" gives "w/.accounts", a
// file inside the directory.
static std::string accounts_path(const std::string& world) { return world + ".accounts"; }

bool accounts_present(const std::string& world) {
    struct stat status;
    return stat(accounts_path(world).c_str(), &status) == 0;
}

bool accounts_valid_name(const std::string& user) {
    if (user.empty() || user.size() > 64) return false;
    for (char c : user)
        if (!isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// "name:hash" lines.
static std::vector<std::pair<std::string, std::string>> read_accounts(const std::string& world) {
    std::vector<std::pair<std::string, std::string>> accounts;
    std::ifstream in(accounts_path(world));
    for (std::string line; std::getline(in, line);) {
        // A line with no colon is skipped, and everything after the first colon is the hash; a
        // missing or unreadable file yields an empty list.
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        accounts.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    return accounts;
}

bool accounts_check(const std::string& world, const std::string& user, const std::string& password) {
    // Only the first entry with this name is tried; with no such entry the result is false.
    for (const auto& [name, hash] : read_accounts(world)) {
        if (name != user) continue;
        struct crypt_data data;
        memset(&data, 0, sizeof data);
        const char* computed = crypt_r(password.c_str(), hash.c_str(), &data);
        // A result starting with '*' is crypt's failure marker; refusing it keeps a stored "*..."
        // entry from matching a failed hash that produced the same text.
        bool match = computed && computed[0] != '*' && hash == computed;
        explicit_bzero(&data, sizeof data);
        return match;
    }
    return false;
}

bool accounts_add(const std::string& world, const std::string& user, const std::string& password) {
    if (!accounts_valid_name(user)) {
        fprintf(stderr, "u3d-server: a user name is 1 to 64 letters, digits, '_', '-' or '.'\n");
        return false;
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // "$y$" selects yescrypt, count 0 asks for its default cost, and a null random source lets the
    // library draw the salt bytes itself; a null return means the method is unavailable.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) {
        fprintf(stderr, "u3d-server: no password hashing available\n");
        return false;
    }
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char* hash = crypt_r(password.c_str(), salt, &data);
    if (!hash || hash[0] == '*') {
        fprintf(stderr, "u3d-server: the password could not be hashed\n");
        return false;
    }
    // Copied before the wipe, because hash points into data.
    std::string hashed = hash;
    explicit_bzero(&data, sizeof data);
    auto accounts = read_accounts(world);
    bool replaced = false;
    // Every entry with this name gets the new hash, so duplicates end up agreeing.
    for (auto& [name, old] : accounts)
        if (name == user) {
            old = hashed;
            replaced = true;
        }
    if (!replaced) accounts.emplace_back(user, hashed);
    // Written beside and renamed, readable by the owner alone.
    std::string path = accounts_path(world), temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& [name, h] : accounts) out << name << ':' << h << '\n';
        if (!out) {
            fprintf(stderr, "u3d-server: cannot write %s\n", temporary.c_str());
            return false;
        }
    }
    chmod(temporary.c_str(), 0600);
    // rename replaces the old file in one step, so a reader sees either the old list or the new
    // one, never a partly written file.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "u3d-server: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}
