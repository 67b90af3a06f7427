#pragma once
// Hooks by which the embedded ERP takes part in opening and closing a
// native SQLite connection: it checks the login the configuration names,
// and lets go of what it keeps prepared on the connection before it closes.
// The db layer knows nothing else about the ERP.

#include <functional>
#include <string>

struct sqlite3;

namespace trelvo::db::sqlite {

// Runs right after a connection is opened and before it is used. Throwing
// std::exception refuses the connection; the message becomes the
// connection error's text.
using LoginCheck =
    std::function<void(sqlite3* handle, const std::string& user, const std::string& password)>;

void setLoginCheck(LoginCheck check);
const LoginCheck& loginCheck();

// Runs right before a connection whose login check passed is closed.
using CloseHook = std::function<void(sqlite3* handle)>;
void setCloseHook(CloseHook hook);
const CloseHook& closeHook();

}  // namespace trelvo::db::sqlite
