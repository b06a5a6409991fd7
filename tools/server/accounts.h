// The world's accounts: user names with their passwords hashed by the
// system's crypt(3) (yescrypt), in WORLD/.accounts, a hidden file that no
// module and no download can reach. Passwords are never stored, logged or
// shown.
#pragma once

#include <string>

// Whether the world has an accounts file (without one every login is taken).
bool accounts_present(const std::string& world);
// Whether user and password match an account.
bool accounts_check(const std::string& world, const std::string& user, const std::string& password);
// Adds the user or replaces the password. false with a message on stderr.
bool accounts_add(const std::string& world, const std::string& user, const std::string& password);
// A user name an account may have: 1 to 64 letters, digits, '_', '-', '.'.
bool accounts_valid_name(const std::string& user);
