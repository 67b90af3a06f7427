#pragma once
// Removing secrets from driver texts. A password can reach an error text
// only where a driver echoes what it was given: a connection string
// ("...;PWD=secret;") or a statement that carries one ("... IDENTIFIED BY
// secret"). Only those values are masked; the rest of the text stays as the
// driver wrote it (a password that happens to be a common word or letter
// must not garble the message).

#include <string>

namespace trelvo::db {

// `text` with the value of every PWD= or PASSWORD= item (plain up to ';',
// or braced) and the word after IDENTIFIED BY replaced by "***". Keys are
// matched ignoring case.
std::string scrubSecrets(std::string text);

}  // namespace trelvo::db
